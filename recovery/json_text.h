#pragma once

#include <string>
#include <string_view>

namespace trelvane {

// A JSON string literal, quotes included. Control characters are escaped; bytes that are not
// valid UTF-8 (file names may hold any bytes) become U+FFFD, so the output is always valid JSON.
std::string json_string(std::string_view text);

}  // namespace trelvane
