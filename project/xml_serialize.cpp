#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Appends text with the runs between special bytes copied in one piece.
template <typename Replace>
void append_escaped(std::string& out, std::string_view text, unsigned char kind,
                    Replace&& replace) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((special_bytes[static_cast<unsigned char>(text[i])] & kind) == 0) {
            continue;
        }
        out.append(text.data() + run_start, i - run_start);
        replace(out, text, i);
        run_start = i + 1;
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

void append_text(std::string& out, std::string_view text) {
    append_escaped(out, text, text_special, [](std::string& o, std::string_view t, std::size_t i) {
        switch (t[i]) {
            case '&':
                o += "&amp;";
                break;
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            default:
                // A CR before LF disappears; a lone CR becomes LF.
                if (i + 1 >= t.size() || t[i + 1] != '\n') {
                    o += '\n';
                }
                break;
        }
    });
}

void append_attribute_value(std::string& out, std::string_view value) {
    append_escaped(out, value, attribute_special,
                   [](std::string& o, std::string_view t, std::size_t i) {
                       switch (t[i]) {
                           case '&':
                               o += "&amp;";
                               break;
                           case '<':
                               o += "&lt;";
                               break;
                           case '>':
                               o += "&gt;";
                               break;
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
