#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvane {

// Length of the well-formed UTF-8 sequence at the start of a text that is not empty (no
// overlong form, no surrogate, nothing above U+10FFFF), 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text);

// The code point of the well-formed sequence at the start of text, of that length.
char32_t utf8_code_point(std::string_view text, std::size_t length);

// Appends the UTF-8 form of a code point (a scalar value) to out.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace trelvane
