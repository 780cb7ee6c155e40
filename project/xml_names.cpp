/*
 * Tests whether a name can stand in a UTF-8 document by parsing it as the only tag of one. When
 * expat refuses it, the name is walked character by character to match expat's column to the bytes
 * and code point to report. A separate helper formats that code point for messages.
 */
#include "project/xml_names.h"

#include <expat.h>

#include <cstdio>
#include <memory>

namespace trelvane {

namespace {

struct Utf8Character {
    std::string_view bytes;
    char32_t code_point;
};

// The offset must lie inside the text and on a lead byte. A sequence cut off by the end of the
// text yields only the bytes left, since substr clamps.
Utf8Character character_at(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view bytes = text.substr(offset, length);
    // The mask strips the length bits: for C2 B5, 0xC2 & 0x1F gives 2, and the loop makes (2 << 6)
    // | 0x35 = 0xB5.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    }
    return {bytes, code_point};
}

}  // namespace

std::optional<RefusedNameCharacter> refused_in_utf8_name(std::string_view name) {
    // Expat itself decides: the name as the tag of a tiny UTF-8 document.
    std::string document;
    document.reserve(name.size() + 3);
    document.append("<").append(name).append("/>");
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (parser == nullptr) {
        throw std::bad_alloc();
    }
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) ==
        XML_STATUS_OK) {
        return std::nullopt;
    }
    // Expat points at the refused character; its column counts characters from 0, "<" first.
    const unsigned long refused_index = XML_GetCurrentColumnNumber(parser.get()) - 1;
    std::optional<Utf8Character> at_refused_index;
    std::optional<Utf8Character> first_non_ascii;
    unsigned long index = 0;
    for (std::size_t offset = 0; offset < name.size(); ++index) {
        const Utf8Character character = character_at(name, offset);
        if (index == refused_index) {
            at_refused_index = character;
        }
        if (!first_non_ascii && character.code_point >= 0x80) {
            first_non_ascii = character;
        }
        offset += character.bytes.size();
    }
    // If expat's column falls on an ASCII character or outside the name, the first non-ASCII
    // character is reported instead.
    const std::optional<Utf8Character> refused =
        at_refused_index && at_refused_index->code_point >= 0x80 ? at_refused_index
                                                                 : first_non_ascii;
    if (!refused) {
        return std::nullopt;
    }
    return RefusedNameCharacter{std::string(refused->bytes), refused->code_point};
}

std::string code_point_label(char32_t code_point) {
    char label[16];
    // Four digits are a minimum, so 0x1F600 gives "U+1F600"; even eight digits fit the buffer.
    std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned>(code_point));
    return label;
}

}  // namespace trelvane
