/*
 * Makes names fit to show, checks whether an LSDX file can hold them, and finds names that differ
 * only in how accented letters are encoded. Escaping copies runs of harmless bytes whole and
 * decodes only where such a run stops. The check and the folding instead go through the name one
 * code point at a time. Bytes that are no valid UTF-8 are expected throughout: display escapes
 * them, the check refuses the name, and the folding key keeps them unchanged.
 */
#include "project/name_text.h"

#include <algorithm>
#include <map>
#include <optional>

#include "project/utf8.h"

namespace trelvane {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes the high half of the byte first, then the low half: 0x1b gives the digits 1 and b, so
// "\x1b".
void append_hex_byte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0f];
}

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken; 0 when the bytes at the start are no valid UTF-8
};

// The start may be at most text.size(), as substr throws beyond that. A length of 0 tells the
// caller that nothing was decoded, so it must step on by itself or stop; adding the length alone
// would loop forever.
CodePoint decode_at(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    const std::size_t length = utf8_sequence_length(rest);
    return length == 0 ? CodePoint{} : CodePoint{utf8_code_point(rest, length), length};
}

bool is_control(char32_t value) {
    return value < 0x20 || (value >= 0x7f && value <= 0x9f);
}

// A carriage return is not counted as layout, so it is escaped even in whole texts, where it could
// send the cursor back over what is already shown.
bool is_layout(unsigned char byte) {
    return byte == '\n' || byte == '\t';
}

// Where the bytes from at that can be shown as they are end.
std::size_t end_of_plain_run(std::string_view text, std::size_t at, bool keep_layout) {
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            ++at;
        } else if (byte < 0x80) {
            // What is left below 0x80 is the control bytes under 0x20 and DEL (0x7f); of these
            // only line feed and tab may pass, and only when layout is kept.
            if (!(keep_layout && is_layout(byte))) {
                return at;
            }
            ++at;
        } else {
            const std::size_t length = utf8_sequence_length(text.substr(at));
            // U+0080 to U+009F are encoded as c2 80 to c2 9f, while c2 a0 is already U+00A0, which
            // is shown. The length is tested before text[at + 1] is read, so a lone c2 at the end
            // of the text is not read past.
            const bool c1_control =
                byte == 0xc2 && length == 2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
            if (length == 0 || c1_control) {
                return at;
            }
            at += length;
        }
    }
    return at;
}

// Returns a plain copy when there is nothing to escape. A backslash already in the text is not
// doubled, so the result is meant for reading and cannot be turned back into the original bytes.
std::string escaped(std::string_view text, bool keep_layout) {
    std::size_t at = end_of_plain_run(text, 0, keep_layout);
    if (at == text.size()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text.substr(0, at));
    // At the top of each round everything before at is already in out, and at stands on something
    // that must be escaped. For the bytes a, 1b, [, m the first run ends at 1, the escape adds
    // "\x1b", and the next run adds "[m".
    while (at < text.size()) {
        const CodePoint point = decode_at(text, at);
        if (point.length == 0) {
            // Only one byte is taken, so that decoding can pick up again at the very next byte and
            // a valid character after a broken one is still shown.
            append_hex_byte(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else if (point.value < 0x80) {
            append_hex_byte(out, static_cast<unsigned char>(point.value));
            at += point.length;
        } else {
            out += "\\u00";
            out += hex_digits[point.value >> 4];
            out += hex_digits[point.value & 0x0f];
            at += point.length;
        }
        // The run is empty when two bytes to escape stand side by side; then nothing is appended
        // and the loop goes straight on to the next one.
        const std::size_t end = end_of_plain_run(text, at, keep_layout);
        out.append(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Plain ASCII, as most names are.
bool is_plain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f;
    });
}

// One row of the folding table: composed is the search key, base the ASCII letter, which is
// therefore a single byte in UTF-8, and mark the combining code point that follows it.
struct Decomposition {
    char16_t composed;
    char base;
    char16_t mark;
};

// Latin letters of U+00C0 to U+024F whose canonical decomposition is one ASCII letter and one
// combining diacritic (U+0300 to U+036F).
constexpr Decomposition decompositions[] = {
    {0x00c0, 'A', 0x300}, {0x00c1, 'A', 0x301}, {0x00c2, 'A', 0x302}, {0x00c3, 'A', 0x303},
    {0x00c4, 'A', 0x308}, {0x00c5, 'A', 0x30a}, {0x00c7, 'C', 0x327}, {0x00c8, 'E', 0x300},
    {0x00c9, 'E', 0x301}, {0x00ca, 'E', 0x302}, {0x00cb, 'E', 0x308}, {0x00cc, 'I', 0x300},
    {0x00cd, 'I', 0x301}, {0x00ce, 'I', 0x302}, {0x00cf, 'I', 0x308}, {0x00d1, 'N', 0x303},
    {0x00d2, 'O', 0x300}, {0x00d3, 'O', 0x301}, {0x00d4, 'O', 0x302}, {0x00d5, 'O', 0x303},
    {0x00d6, 'O', 0x308}, {0x00d9, 'U', 0x300}, {0x00da, 'U', 0x301}, {0x00db, 'U', 0x302},
    {0x00dc, 'U', 0x308}, {0x00dd, 'Y', 0x301}, {0x00e0, 'a', 0x300}, {0x00e1, 'a', 0x301},
    {0x00e2, 'a', 0x302}, {0x00e3, 'a', 0x303}, {0x00e4, 'a', 0x308}, {0x00e5, 'a', 0x30a},
    {0x00e7, 'c', 0x327}, {0x00e8, 'e', 0x300}, {0x00e9, 'e', 0x301}, {0x00ea, 'e', 0x302},
    {0x00eb, 'e', 0x308}, {0x00ec, 'i', 0x300}, {0x00ed, 'i', 0x301}, {0x00ee, 'i', 0x302},
    {0x00ef, 'i', 0x308}, {0x00f1, 'n', 0x303}, {0x00f2, 'o', 0x300}, {0x00f3, 'o', 0x301},
    {0x00f4, 'o', 0x302}, {0x00f5, 'o', 0x303}, {0x00f6, 'o', 0x308}, {0x00f9, 'u', 0x300},
    {0x00fa, 'u', 0x301}, {0x00fb, 'u', 0x302}, {0x00fc, 'u', 0x308}, {0x00fd, 'y', 0x301},
    {0x00ff, 'y', 0x308}, {0x0100, 'A', 0x304}, {0x0101, 'a', 0x304}, {0x0102, 'A', 0x306},
    {0x0103, 'a', 0x306}, {0x0104, 'A', 0x328}, {0x0105, 'a', 0x328}, {0x0106, 'C', 0x301},
    {0x0107, 'c', 0x301}, {0x0108, 'C', 0x302}, {0x0109, 'c', 0x302}, {0x010a, 'C', 0x307},
    {0x010b, 'c', 0x307}, {0x010c, 'C', 0x30c}, {0x010d, 'c', 0x30c}, {0x010e, 'D', 0x30c},
    {0x010f, 'd', 0x30c}, {0x0112, 'E', 0x304}, {0x0113, 'e', 0x304}, {0x0114, 'E', 0x306},
    {0x0115, 'e', 0x306}, {0x0116, 'E', 0x307}, {0x0117, 'e', 0x307}, {0x0118, 'E', 0x328},
    {0x0119, 'e', 0x328}, {0x011a, 'E', 0x30c}, {0x011b, 'e', 0x30c}, {0x011c, 'G', 0x302},
    {0x011d, 'g', 0x302}, {0x011e, 'G', 0x306}, {0x011f, 'g', 0x306}, {0x0120, 'G', 0x307},
    {0x0121, 'g', 0x307}, {0x0122, 'G', 0x327}, {0x0123, 'g', 0x327}, {0x0124, 'H', 0x302},
    {0x0125, 'h', 0x302}, {0x0128, 'I', 0x303}, {0x0129, 'i', 0x303}, {0x012a, 'I', 0x304},
    {0x012b, 'i', 0x304}, {0x012c, 'I', 0x306}, {0x012d, 'i', 0x306}, {0x012e, 'I', 0x328},
    {0x012f, 'i', 0x328}, {0x0130, 'I', 0x307}, {0x0134, 'J', 0x302}, {0x0135, 'j', 0x302},
    {0x0136, 'K', 0x327}, {0x0137, 'k', 0x327}, {0x0139, 'L', 0x301}, {0x013a, 'l', 0x301},
    {0x013b, 'L', 0x327}, {0x013c, 'l', 0x327}, {0x013d, 'L', 0x30c}, {0x013e, 'l', 0x30c},
    {0x0143, 'N', 0x301}, {0x0144, 'n', 0x301}, {0x0145, 'N', 0x327}, {0x0146, 'n', 0x327},
    {0x0147, 'N', 0x30c}, {0x0148, 'n', 0x30c}, {0x014c, 'O', 0x304}, {0x014d, 'o', 0x304},
    {0x014e, 'O', 0x306}, {0x014f, 'o', 0x306}, {0x0150, 'O', 0x30b}, {0x0151, 'o', 0x30b},
    {0x0154, 'R', 0x301}, {0x0155, 'r', 0x301}, {0x0156, 'R', 0x327}, {0x0157, 'r', 0x327},
    {0x0158, 'R', 0x30c}, {0x0159, 'r', 0x30c}, {0x015a, 'S', 0x301}, {0x015b, 's', 0x301},
    {0x015c, 'S', 0x302}, {0x015d, 's', 0x302}, {0x015e, 'S', 0x327}, {0x015f, 's', 0x327},
    {0x0160, 'S', 0x30c}, {0x0161, 's', 0x30c}, {0x0162, 'T', 0x327}, {0x0163, 't', 0x327},
    {0x0164, 'T', 0x30c}, {0x0165, 't', 0x30c}, {0x0168, 'U', 0x303}, {0x0169, 'u', 0x303},
    {0x016a, 'U', 0x304}, {0x016b, 'u', 0x304}, {0x016c, 'U', 0x306}, {0x016d, 'u', 0x306},
    {0x016e, 'U', 0x30a}, {0x016f, 'u', 0x30a}, {0x0170, 'U', 0x30b}, {0x0171, 'u', 0x30b},
    {0x0172, 'U', 0x328}, {0x0173, 'u', 0x328}, {0x0174, 'W', 0x302}, {0x0175, 'w', 0x302},
    {0x0176, 'Y', 0x302}, {0x0177, 'y', 0x302}, {0x0178, 'Y', 0x308}, {0x0179, 'Z', 0x301},
    {0x017a, 'z', 0x301}, {0x017b, 'Z', 0x307}, {0x017c, 'z', 0x307}, {0x017d, 'Z', 0x30c},
    {0x017e, 'z', 0x30c}, {0x01a0, 'O', 0x31b}, {0x01a1, 'o', 0x31b}, {0x01af, 'U', 0x31b},
    {0x01b0, 'u', 0x31b}, {0x01cd, 'A', 0x30c}, {0x01ce, 'a', 0x30c}, {0x01cf, 'I', 0x30c},
    {0x01d0, 'i', 0x30c}, {0x01d1, 'O', 0x30c}, {0x01d2, 'o', 0x30c}, {0x01d3, 'U', 0x30c},
    {0x01d4, 'u', 0x30c}, {0x01e6, 'G', 0x30c}, {0x01e7, 'g', 0x30c}, {0x01e8, 'K', 0x30c},
    {0x01e9, 'k', 0x30c}, {0x01ea, 'O', 0x328}, {0x01eb, 'o', 0x328}, {0x01f0, 'j', 0x30c},
    {0x01f4, 'G', 0x301}, {0x01f5, 'g', 0x301}, {0x01f8, 'N', 0x300}, {0x01f9, 'n', 0x300},
    {0x0200, 'A', 0x30f}, {0x0201, 'a', 0x30f}, {0x0202, 'A', 0x311}, {0x0203, 'a', 0x311},
    {0x0204, 'E', 0x30f}, {0x0205, 'e', 0x30f}, {0x0206, 'E', 0x311}, {0x0207, 'e', 0x311},
    {0x0208, 'I', 0x30f}, {0x0209, 'i', 0x30f}, {0x020a, 'I', 0x311}, {0x020b, 'i', 0x311},
    {0x020c, 'O', 0x30f}, {0x020d, 'o', 0x30f}, {0x020e, 'O', 0x311}, {0x020f, 'o', 0x311},
    {0x0210, 'R', 0x30f}, {0x0211, 'r', 0x30f}, {0x0212, 'R', 0x311}, {0x0213, 'r', 0x311},
    {0x0214, 'U', 0x30f}, {0x0215, 'u', 0x30f}, {0x0216, 'U', 0x311}, {0x0217, 'u', 0x311},
    {0x0218, 'S', 0x326}, {0x0219, 's', 0x326}, {0x021a, 'T', 0x326}, {0x021b, 't', 0x326},
    {0x021e, 'H', 0x30c}, {0x021f, 'h', 0x30c}, {0x0226, 'A', 0x307}, {0x0227, 'a', 0x307},
    {0x0228, 'E', 0x327}, {0x0229, 'e', 0x327}, {0x022e, 'O', 0x307}, {0x022f, 'o', 0x307},
    {0x0232, 'Y', 0x304}, {0x0233, 'y', 0x304}};

// Binary search, so the table must stay sorted by composed; a row added out of order could hide
// itself or others. The search gives the first row not below the value, hence the equality test:
// U+00D8 has no row and lands on U+00D9, which must count as not found.
std::optional<Decomposition> decomposition_of(char32_t value) {
    const auto found = std::lower_bound(
        std::begin(decompositions), std::end(decompositions), value,
        [](const Decomposition& entry, char32_t wanted) { return entry.composed < wanted; });
    if (found == std::end(decompositions) || found->composed != value) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace

std::string display_text(std::string_view text) {
    return escaped(text, true);
}

std::string display_name(std::string_view name) {
    return escaped(name, false);
}

// An empty name passes. Tab and line feed are refused with the other control characters, although
// display_text lets them through.
bool lsdx_can_hold_name(std::string_view name) {
    std::size_t at = 0;
    while (at < name.size()) {
        const CodePoint point = decode_at(name, at);
        // The length is tested first because an undecodable byte leaves value at 0 and length at
        // 0, with which the loop could not move on.
        if (point.length == 0 || is_control(point.value) || point.value == 0xfffe ||
            point.value == 0xffff) {
            return false;
        }
        at += point.length;
    }
    return true;
}

std::string unusable_project_name_message(std::string_view name) {
    return "Der Ordnername \"" + display_name(name) +
           "\" enthält Steuerzeichen oder Bytes, die kein UTF-8 sind; die LSDX-Datei kann ihn "
           "nicht aufnehmen. Bitte den Projektordner umbenennen.";
}

// Folds towards the decomposed form: U+00E4 (c3 a4) becomes "a" followed by U+0308 (61 cc 88), and
// a name already written that way comes out unchanged, so both get the same key. Letters without a
// row in the table are copied as they are. The key serves for comparing; messages and results
// should carry the name itself.
std::string normalisation_key(std::string_view name) {
    std::string key;
    // A folded letter can grow, as from two bytes to three above; the extra room spares a new
    // allocation for a few of them and is no limit.
    key.reserve(name.size() + 4);
    std::size_t at = 0;
    while (at < name.size()) {
        const CodePoint point = decode_at(name, at);
        if (point.length == 0) {
            // Copied rather than dropped, so that names differing only in invalid bytes do not
            // fall together under one key.
            key += name[at];
            ++at;
            continue;
        }
        if (const std::optional<Decomposition> parts = decomposition_of(point.value)) {
            key += parts->base;
            append_utf8(key, parts->mark);
        } else {
            key.append(name.substr(at, point.length));
        }
        at += point.length;
    }
    return key;
}

std::vector<std::pair<std::string, std::string>> normalisation_twins(
    const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> twins;
    // The lists hold pointers into names, which stays unchanged during the call; the pairs
    // returned hold copies and so outlive it.
    std::map<std::string, std::vector<const std::string*>> by_key;
    for (const std::string& name : names) {
        if (is_plain(name)) {
            continue;  // plain ASCII has no twin under this fold
        }
        // A key seen for the first time gets an empty list here, so its first name finds nothing
        // to be compared with.
        std::vector<const std::string*>& seen = by_key[normalisation_key(name)];
        for (const std::string* earlier : seen) {
            // Names with the same key may also be the same bytes, when the caller lists a name
            // twice; that is a repeat, not a twin.
            if (*earlier != name) {
                twins.emplace_back(*earlier, name);
                break;
            }
        }
        seen.push_back(&name);
    }
    return twins;
}

}  // namespace trelvane
