#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/byte_words.h"
#include "project/lsdx_document.h"

namespace trelvane {

namespace {

constexpr std::string_view header = "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n";

// Per byte: 0 written as it is, 1 needs a replacement in text, 2 in attribute values, 3 both.
constexpr unsigned char text_special = 1;
constexpr unsigned char attribute_special = 2;

constexpr auto special_bytes = [] {
    std::array<unsigned char, 256> table{};
    table['&'] = text_special | attribute_special;
    table['<'] = text_special | attribute_special;
    table['>'] = text_special | attribute_special;
    table['\r'] = text_special | attribute_special;
    table['"'] = attribute_special;
    table['\n'] = attribute_special;
    table['\t'] = attribute_special;
    return table;
}();

constexpr std::size_t word_size = byte_words::size;

std::uint64_t markup_marks(std::uint64_t word) {
    using byte_words::equal_to;
    return equal_to(word, '&') | equal_to(word, '<') | equal_to(word, '>');
}

// Whether eight bytes may hold a byte special in text, or in attribute values.
bool text_word_may_be_special(const char* bytes) {
    const std::uint64_t word = byte_words::load(bytes);
    return (markup_marks(word) | byte_words::equal_to(word, '\r')) != 0;
}

bool attribute_word_may_be_special(const char* bytes) {
    const std::uint64_t word = byte_words::load(bytes);
    // Tab, line feed and carriage return are all below the space.
    return (markup_marks(word) | byte_words::equal_to(word, '"') | byte_words::below(word, 0x20)) !=
           0;
}

// Appends text with the runs between special bytes copied in one piece. Eight bytes at a time
// are passed over while they cannot hold one; the rest is looked at byte by byte.
template <typename MayBeSpecial, typename Replace>
void append_escaped(std::string& out, std::string_view text, unsigned char kind,
                    MayBeSpecial&& may_be_special, Replace&& replace) {
    std::size_t run_start = 0;
    const auto look_at = [&](std::size_t i) {
        if ((special_bytes[static_cast<unsigned char>(text[i])] & kind) == 0) {
            return;
        }
        out.append(text.data() + run_start, i - run_start);
        replace(out, text, i);
        run_start = i + 1;
    };
    std::size_t i = 0;
    while (i + word_size <= text.size()) {
        if (!may_be_special(text.data() + i)) {
            i += word_size;
            continue;
        }
        for (const std::size_t end = i + word_size; i < end; ++i) {
            look_at(i);
        }
    }
    // The bytes short of a whole word end the last eight, which may be passed over in one go.
    if (i < text.size() &&
        (text.size() < word_size || may_be_special(text.data() + text.size() - word_size))) {
        for (; i < text.size(); ++i) {
            look_at(i);
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

// The entity of a byte that both texts and attribute values escape; false for any other.
bool append_markup_entity(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            return true;
        case '<':
            out += "&lt;";
            return true;
        case '>':
            out += "&gt;";
            return true;
        default:
            return false;
    }
}

void append_text(std::string& out, std::string_view text) {
    append_escaped(
        out, text, text_special, text_word_may_be_special,
        [](std::string& o, std::string_view t, std::size_t i) {
            // A CR before LF disappears; a lone CR becomes LF.
            if (!append_markup_entity(o, t[i]) && (i + 1 >= t.size() || t[i + 1] != '\n')) {
                o += '\n';
            }
        });
}

void append_attribute_value(std::string& out, std::string_view value) {
    append_escaped(out, value, attribute_special, attribute_word_may_be_special,
                   [](std::string& o, std::string_view t, std::size_t i) {
                       if (append_markup_entity(o, t[i])) {
                           return;
                       }
                       switch (t[i]) {
                           case '"':
                               o += "&quot;";
                               break;
                           case '\r':
                               o += "&#13;";
                               break;
                           case '\n':
                               o += "&#10;";
                               break;
                           default:
                               o += "&#09;";
                               break;
                       }
                   });
}

bool has_content(const XmlElement& element) {
    return !element.children.empty() || (element.text && !element.text->empty());
}

// Writes the start tag; for an element without content also its " />" end.
void append_start(std::string& out, const XmlElement& element) {
    out += '<';
    out += element.tag;
    for (const XmlAttribute& attribute : element.attributes) {
        out += ' ';
        out += attribute.name;
        out += "=\"";
        append_attribute_value(out, attribute.value);
        out += '"';
    }
    if (!has_content(element)) {
        out += " />";
        return;
    }
    out += '>';
    if (element.text) {
        append_text(out, *element.text);
    }
}

void append_end(std::string& out, const XmlElement& element) {
    if (has_content(element)) {
        out += "</";
        out += element.tag;
        out += '>';
    }
}

// An upper bound is not needed, only a good first size: escapes are rare in project files.
std::size_t estimated_size(const XmlElement& root) {
    std::size_t size = header.size();
    std::vector<const XmlElement*> pending{&root};
    while (!pending.empty()) {
        const XmlElement* element = pending.back();
        pending.pop_back();
        size += 2 * element->tag.size() + 6;
        for (const XmlAttribute& attribute : element->attributes) {
            size += attribute.name.size() + attribute.value.size() + 4;
        }
        size += element->text ? element->text->size() : 0;
        size += element->tail ? element->tail->size() : 0;
        for (const XmlElement& child : element->children) {
            pending.push_back(&child);
        }
    }
    return size + size / 64;
}

}  // namespace

std::string serialize_lsdx(const LsdxDocument& document) {
    std::string out;
    out.reserve(estimated_size(document.root));
    out += header;
    append_start(out, document.root);
    // Depth-first walk with an explicit stack of (element, next child index); the root's tail
    // is never written, since nothing may follow the root's end tag.
    std::vector<std::pair<const XmlElement*, std::size_t>> open{{&document.root, 0}};
    while (!open.empty()) {
        auto& [element, next] = open.back();
        if (next == element->children.size()) {
            append_end(out, *element);
            open.pop_back();
            if (!open.empty()) {
                const XmlElement& closed = open.back().first->children[open.back().second - 1];
                if (closed.tail) {
                    append_text(out, *closed.tail);
                }
            }
            continue;
        }
        const XmlElement& child = element->children[next++];
        append_start(out, child);
        if (!child.children.empty()) {
            open.emplace_back(&child, 0);
            continue;
        }
        append_end(out, child);
        if (child.tail) {
            append_text(out, *child.tail);
        }
    }
    return out;
}

}  // namespace trelvane
