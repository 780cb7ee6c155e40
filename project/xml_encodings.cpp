/*
 * Teaches expat single-byte encodings through iconv and decodes pieces of the raw input outside
 * the parser. The handler leaves the encoding's name and byte table in the EncodingRequest;
 * raw_encoding_of combines that table with the byte-order mark, the declared name and the first
 * bytes, and decode_quoted_literal reads with the result. The handler must therefore have run
 * before raw_encoding_of is asked about an encoding expat did not know.
 */
#include "project/xml_encodings.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "project/utf8.h"

namespace trelvane {

namespace {

// Owns one iconv descriptor; copying is deleted because two owners would close it twice. The
// target names its byte order, so the output carries no byte-order mark that would count as a
// character.
struct IconvHandle {
    explicit IconvHandle(const char* from) : cd(iconv_open("UTF-32LE", from)) {}
    ~IconvHandle() {
        if (valid()) {
            iconv_close(cd);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd;
};

// The code point of one byte, -1 for a byte the encoding does not define, nullopt when the
// byte alone is no complete character (a multi-byte or stateful encoding).
std::optional<int> code_point_of(iconv_t cd, unsigned char byte) {
    // Clears the shift state and any held-back letter of the previous byte, so each byte is judged
    // alone.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char* in_pointer = &in;
    std::size_t in_left = 1;
    std::uint32_t out[4] = {};
    char* out_pointer = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    if (iconv(cd, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) {
        if (errno == EILSEQ) {
            return -1;
        }
        return std::nullopt;
    }
    // Some single-byte converters (windows-1255, windows-1258, TCVN5712-1) hold a base letter
    // back in case a combining mark follows; flushing gives it out.
    if (iconv(cd, nullptr, nullptr, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // Exactly one code point, four bytes, must have come out; none or several cannot stand in a
    // table with one entry per byte.
    if (sizeof out - out_left != sizeof out[0]) {
        return std::nullopt;
    }
    return static_cast<int>(out[0]);
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The caller makes sure that a whole unit lies at offset. The bytes 00 3C give 0x3C in big-endian
// order and 0x3C00 in little-endian order.
char32_t unit_at(std::string_view raw, std::size_t offset, const RawEncoding& encoding) {
    const auto first = static_cast<unsigned char>(raw[offset]);
    if (encoding.unit_size == 1) {
        return first;
    }
    const auto second = static_cast<unsigned char>(raw[offset + 1]);
    return encoding.big_endian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
}

}  // namespace

int XMLCALL single_byte_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    // Stored before anything can fail, so the error message has the name of a refused encoding
    // too.
    static_cast<EncodingRequest*>(data)->name = name;
    IconvHandle converter(name);
    if (!converter.valid()) {
        return XML_STATUS_ERROR;
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::optional<int> code_point =
            code_point_of(converter.cd, static_cast<unsigned char>(byte));
        // Expat's table takes code points up to 0xFFFF. The -1 of an undefined byte passes, as
        // expat reads it as an invalid byte.
        if (!code_point || *code_point > 0xFFFF) {
            return XML_STATUS_ERROR;
        }
        info->map[byte] = *code_point;
    }
    // Expat uses its own table while parsing; this copy lets raw_encoding_of describe the same
    // bytes afterwards.
    static_cast<EncodingRequest*>(data)->map.emplace(std::to_array(info->map));
    info->data = nullptr;
    // Expat calls a converter only for multi-byte sequences, which entries below -1 would
    // announce; this table has none.
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

RawEncoding raw_encoding_of(std::string_view bytes, const char* forced, std::string_view declared,
                            const EncodingRequest& request) {
    // Left unchanged, this means one-byte units without a table: bytes that are copied as UTF-8.
    RawEncoding encoding;
    const std::string_view fixed = forced != nullptr ? forced : "";
    // Without a mark, UTF-16 shows in the zero byte beside the opening "<". The views need their
    // explicit length 2, as a plain literal would end at the zero.
    if (fixed == "UTF-16LE" || (fixed.empty() && starts_with(bytes, std::string_view("<\0", 2)))) {
        encoding.unit_size = 2;
    } else if (fixed == "UTF-16BE" ||
               (fixed.empty() && starts_with(bytes, std::string_view("\0<", 2)))) {
        encoding.unit_size = 2;
        encoding.big_endian = true;
    } else if (fixed.empty() && request.map) {
        encoding.map = request.map;
    } else if (fixed.empty() && (equals_ignoring_case(declared, "ISO-8859-1") ||
                                 equals_ignoring_case(declared, "US-ASCII"))) {
        // Expat knows these encodings itself and does not call the handler, so the table is made
        // here. Byte equals code point: E9 becomes U+00E9 and is written as C3 A9, where a plain
        // copy would break the UTF-8 result.
        encoding.map.emplace();
        for (int byte = 0; byte < 256; ++byte) {
            (*encoding.map)[byte] = byte;
        }
    }
    return encoding;
}

std::optional<std::string> decode_quoted_literal(std::string_view raw,
                                                 const RawEncoding& encoding) {
    const auto step = static_cast<std::size_t>(encoding.unit_size);
    if (raw.size() < step) {
        return std::nullopt;
    }
    const char32_t quote = unit_at(raw, 0, encoding);
    if (quote != '"' && quote != '\'') {
        return std::nullopt;
    }
    std::string text;
    for (std::size_t offset = step; offset + step <= raw.size(); offset += step) {
        char32_t unit = unit_at(raw, offset, encoding);
        // The other kind of quote is ordinary text: in "it's" the apostrophe does not end the
        // literal.
        if (unit == quote) {
            return text;
        }
        if (encoding.unit_size == 1 && encoding.map) {
            const int code_point = (*encoding.map)[unit];
            if (code_point >= 0) {
                append_utf8(text, static_cast<char32_t>(code_point));
            }
        } else if (encoding.unit_size == 1) {
            // UTF-8 bytes go through unchanged. Bytes of longer sequences are 0x80 or above, so
            // none is taken for the quote.
            text += static_cast<char>(unit);
        } else if (unit >= 0xD800 && unit < 0xDC00 && offset + 2 * step <= raw.size()) {
            offset += step;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The offset has moved on to
            // the second half, so the loop steps past the pair.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(raw, offset, encoding) - 0xDC00);
            append_utf8(text, unit);
        } else {
            append_utf8(text, unit);
        }
    }
    // The input ended before the closing quote; the text gathered so far is dropped.
    return std::nullopt;
}

const char* encoding_of_byte_order_mark(std::string_view bytes) {
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        return "UTF-8";
    }
    if (starts_with(bytes, "\xFF\xFE")) {
        return "UTF-16LE";
    }
    if (starts_with(bytes, "\xFE\xFF")) {
        return "UTF-16BE";
    }
    return nullptr;
}

}  // namespace trelvane
