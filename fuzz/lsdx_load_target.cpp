// The loader's promise, for any bytes: either the loader's own error with its documented
// message, or a tree whose save loads again to the same tree and saves to the same bytes.
// Anything else (another exception, a crash, a leak, a sanitizer report) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"

namespace {

using trelvane::LsdxDocument;
using trelvane::XmlElement;

const std::string source = "fuzz.lsdx";

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "LSDX loader property broken: %s\n", what.c_str());
    std::abort();
}

bool documented_message(const std::string& message) {
    static const std::regex parse_fault(
        R"(LSDX-Datei ist kein gültiges XML: fuzz\.lsdx \(Zeile [1-9][0-9]*, Spalte [1-9][0-9]*: [^\n]+\))");
    return message == trelvane::lsdx_too_large_message(source) ||
           std::regex_match(message, parse_fault);
}

// Saving writes every CR in text as LF and an empty text like none: that is the tree a save
// gives back.
std::optional<std::string> as_saved(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string saved;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] != '\r') {
            saved += (*text)[i];
        } else if (i + 1 >= text->size() || (*text)[i + 1] != '\n') {
            saved += '\n';
        }
    }
    return saved;
}

bool same_attributes(const XmlElement& a, const XmlElement& b) {
    if (a.attributes.size() != b.attributes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.attributes.size(); ++i) {
        if (a.attributes[i].name != b.attributes[i].name ||
            a.attributes[i].value != b.attributes[i].value) {
            return false;
        }
    }
    return true;
}

// Whether reloaded is loaded as the tree a save of loaded gives back; the root's tail is never
// saved. Iterative, since trees may be deep.
bool reloads_as_saved(const XmlElement& loaded, const XmlElement& reloaded) {
    std::vector<std::pair<const XmlElement*, const XmlElement*>> pending{{&loaded, &reloaded}};
    bool root = true;
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->tag != b->tag || !same_attributes(*a, *b) || as_saved(a->text) != b->text ||
            (!root && as_saved(a->tail) != b->tail) || a->children.size() != b->children.size()) {
            return false;
        }
        root = false;
        for (std::size_t i = 0; i < a->children.size(); ++i) {
            pending.emplace_back(&a->children[i], &b->children[i]);
        }
    }
    return true;
}

LsdxDocument reload(const std::string& saved) {
    try {
        return trelvane::parse_lsdx(saved, source);
    } catch (const trelvane::Error& e) {
        finding(std::string("the saved file does not load: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<LsdxDocument> loaded;
    try {
        loaded.emplace(trelvane::parse_lsdx(bytes, source));
    } catch (const trelvane::Error& e) {
        if (!documented_message(e.what())) {
            finding(std::string("undocumented message: ") + e.what());
        }
        return 0;
    }
    const std::string saved = trelvane::serialize_lsdx(*loaded);
    const LsdxDocument reloaded = reload(saved);
    if (!reloads_as_saved(loaded->root, reloaded.root)) {
        finding("the saved file loads to another tree");
    }
    if (trelvane::serialize_lsdx(reloaded) != saved) {
        finding("the reloaded tree saves to other bytes");
    }
    return 0;
}
