#pragma once

#include <expat.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// The encoding a document asked for when expat did not know it, for the error message.
struct EncodingRequest {
    std::string name;
    // Byte to code point, once the handler below taught expat the encoding.
    std::optional<std::array<int, 256>> map;
};

// Unknown-encoding handler for expat (data: an EncodingRequest): teaches expat single-byte
// encodings it does not know itself (windows-1252 and the like) through iconv. Multi-byte
// encodings are refused.
int XMLCALL single_byte_encoding(void* data, const XML_Char* name, XML_Encoding* info);

// The encoding a leading byte-order mark fixes ("UTF-8", "UTF-16LE", "UTF-16BE"), or nullptr
// when the bytes start without one. A mark outranks the declaration.
const char* encoding_of_byte_order_mark(std::string_view bytes);

// How the raw bytes of a document map to characters, for reading a piece of the input again.
struct RawEncoding {
    int unit_size = 1;  // 2 for UTF-16
    bool big_endian = false;
    std::optional<std::array<int, 256>> map;  // single-byte encodings other than UTF-8
};

// forced: the encoding fixed by a byte-order mark or nullptr; declared: the name in the XML
// declaration, empty when there is none.
RawEncoding raw_encoding_of(std::string_view bytes, const char* forced, std::string_view declared,
                            const EncodingRequest& request);

// The text of the quoted literal that raw starts with, as UTF-8 and without its quotes;
// nullopt when raw does not start with a complete one.
std::optional<std::string> decode_quoted_literal(std::string_view raw, const RawEncoding& encoding);

}  // namespace trelvane
