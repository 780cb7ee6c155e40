/*
 * Turns text that may hold invalid UTF-8 into a JSON string literal by walking it one sequence at
 * a time, escaping single-byte characters where JSON demands it and copying longer sequences as
 * they are.
 */
#include "recovery/json_text.h"

#include <cstdio>

#include "project/utf8.h"

namespace trelvane {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

void append_escaped_ascii(std::string& out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
    } else {
        out += c;
    }
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        // Length 0 means no valid sequence starts here. Skipping just one byte lets the next valid
        // character be found again, so a, 0xFF, b gives a, U+FFFD, b.
        if (length == 0) {
            out += replacement_character;
            text.remove_prefix(1);
        } else if (length == 1) {
            append_escaped_ascii(out, text.front());
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out + "\"";
}

}  // namespace trelvane
