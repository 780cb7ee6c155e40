#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// A character of a name (UTF-8) that expat's UTF-8 decoder does not accept there. Expat's
// Latin-1 and UTF-16 decoders take a few characters (ª, µ, º) as name characters that its
// UTF-8 decoder refuses, so such a name would make the saved file unreadable.
struct RefusedNameCharacter {
    std::string character;  // UTF-8
    char32_t code_point;
};

// nullopt when the whole name is a valid name in a UTF-8 document.
std::optional<RefusedNameCharacter> refused_in_utf8_name(std::string_view name);

// "U+00B5".
std::string code_point_label(char32_t code_point);

}  // namespace trelvane
