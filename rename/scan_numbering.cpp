/*
 * Turns names made only of digits into prefixed, zero-padded names and orders them by value,
 * working on the text throughout instead of converting it to integers. File names first pass a
 * check of digits and extension; the survivors are sorted, the largest sets one width, and each is
 * formatted at that width. Scan names from an LSDX document take a shorter way: they pass the same
 * digit test and the same formatting, but their width comes from the caller. File and scan names
 * therefore agree only when both sides use the same prefix and width. No state is kept between
 * calls.
 */
#include "rename/scan_numbering.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"

namespace trelvane {

namespace {

// Only 0 to 9: digits of other scripts never make a scan number.
bool is_ascii_digit(char c) {
    // A plain range test also works for bytes above 0x7F, which as negative char values would be
    // undefined input for std::isdigit.
    return c >= '0' && c <= '9';
}

// The result is a view into digits, so that text must outlive it. "007" gives "7", while "000" and
// an empty string both give an empty view, which callers have to expect for the number zero.
std::string_view without_leading_zeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// A number of three or more significant digits is at least 100.
bool reaches_three_digits(std::string_view digits) {
    return without_leading_zeros(digits).size() >= 3;
}

// Sort record for one accepted name. It owns no text: name points at an element of the caller's
// list and both views look into that same string, so the list must stay unchanged while records
// exist.
struct NumberedName {
    const std::string* name;
    std::string_view digits;
    std::string_view significant;  // the digits without leading zeros
    // The count of significant digits, then the first seven of them as characters: orders most
    // names without looking at their text again.
    std::uint64_t order_key;
};

// The count ends up in the top byte after seven shifts, so it weighs more than the digits below
// it: "9" gives bytes 01 39 and then zeros, "12" gives 02 31 32 and then zeros, and 9 sorts before
// 12.
std::uint64_t order_key_of(std::string_view significant) {
    constexpr std::size_t key_digits = 7;
    std::uint64_t key = std::min<std::uint64_t>(significant.size(), 0xFF);
    for (std::size_t i = 0; i < key_digits; ++i) {
        key <<= 8;
        // Positions past the end stay zero bytes. Two numbers with the same digit count have them
        // in the same places, so the filling does not decide between them.
        if (i < significant.size()) {
            key |= static_cast<unsigned char>(significant[i]);
        }
    }
    return key;
}

// compare_scan_numbers(a, b) < 0, by way of the keys.
bool lower_number(const NumberedName& a, const NumberedName& b) {
    if (a.order_key != b.order_key) {
        return a.order_key < b.order_key;
    }
    if (a.significant.size() != b.significant.size()) {
        return a.significant.size() < b.significant.size();
    }
    // Reached when the key cannot decide, as with 12345678 and 12345679, which share their count
    // and first seven digits. At equal length, character order is numeric order. For equal numbers
    // such as "07" and "7" the result is false both ways, as the sort requires.
    return a.significant < b.significant;
}

// What number_at_width returns, appended.
void append_number_at_width(std::string& text, std::string_view digits, int width) {
    std::string_view significant = without_leading_zeros(digits);
    // Zero has no significant digits, so one is put back before filling: "000" at width 2 becomes
    // "00", and at width 0 it becomes "0".
    if (significant.empty()) {
        significant = "0";
    }
    // A negative width cast directly would become a huge count of zeros; zero or less means no
    // filling.
    const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (significant.size() < wanted) {
        text.append(wanted - significant.size(), '0');
    }
    text += significant;
}

void append_full_scan_name(std::string& out, std::string_view scan_prefix, std::string_view digits,
                           int width) {
    out += scan_prefix;
    out += '_';
    append_number_at_width(out, digits, width);
}

// An empty string with room for the full scan name and a suffix of that many bytes.
std::string room_for_full_name(std::string_view scan_prefix, std::string_view digits, int width,
                               std::size_t suffix) {
    std::string name;
    // An upper bound that spares the appends a reallocation: digits still includes its leading
    // zeros, so "007" at width 2 reserves three places and uses two. The minimum of 1 covers the
    // "0" written for an empty number and keeps a negative width out of the cast.
    const std::size_t number =
        std::max(digits.size(), static_cast<std::size_t>(std::max(width, 1)));
    name.reserve(scan_prefix.size() + 1 + number + suffix);
    return name;
}

}  // namespace

std::optional<std::string_view> numbered_file_digits(std::string_view name,
                                                     std::string_view extension) {
    // One digit, the dot and the extension must fit. Without this test the subtraction for dot
    // could wrap around on a short name. "1.lsd" just passes with 5 bytes, and its dot is at 5 - 3
    // - 1 = 1.
    if (name.size() < extension.size() + 2) {
        return std::nullopt;
    }
    const std::size_t dot = name.size() - extension.size() - 1;
    if (name[dot] != '.' || name.substr(dot + 1) != extension) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(0, dot);
    if (!is_numbered_scan_name(digits)) {
        return std::nullopt;
    }
    // A view into name, valid only as long as the caller keeps that string.
    return digits;
}

bool is_numbered_scan_name(std::string_view name) {
    // all_of is true for an empty range, so the empty name needs its own test.
    return !name.empty() && std::all_of(name.begin(), name.end(), is_ascii_digit);
}

std::string number_at_width(std::string_view digits, int width) {
    std::string text;
    append_number_at_width(text, digits, width);
    return text;
}

std::string full_scan_name(std::string_view scan_prefix, std::string_view digits, int width) {
    std::string name = room_for_full_name(scan_prefix, digits, width, 0);
    append_full_scan_name(name, scan_prefix, digits, width);
    return name;
}

std::string full_file_name(std::string_view scan_prefix, std::string_view digits, int width,
                           std::string_view extension) {
    std::string name = room_for_full_name(scan_prefix, digits, width, 1 + extension.size());
    append_full_file_name(name, scan_prefix, digits, width, extension);
    return name;
}

void append_full_file_name(std::string& out, std::string_view scan_prefix, std::string_view digits,
                           int width, std::string_view extension) {
    append_full_scan_name(out, scan_prefix, digits, width);
    out += '.';
    out += extension;
}

std::strong_ordering compare_scan_numbers(std::string_view a, std::string_view b) {
    const std::string_view left = without_leading_zeros(a);
    const std::string_view right = without_leading_zeros(b);
    // Without leading zeros the longer number is the larger one. This has to come before the text
    // comparison, which would put "10" before "9".
    if (left.size() != right.size()) {
        return left.size() <=> right.size();
    }
    return left.compare(right) <=> 0;
}

FileMapping get_file_mapping(const std::vector<std::string>& file_list, std::string_view extension,
                             std::string_view scan_prefix) {
    std::vector<NumberedName> numbered;
    numbered.reserve(file_list.size());
    // Iterates by reference because the records keep pointers to the list's own strings; a copy
    // per round would leave them dangling.
    for (const std::string& name : file_list) {
        if (const auto digits = numbered_file_digits(name, extension)) {
            const std::string_view significant = without_leading_zeros(*digits);
            numbered.push_back({&name, *digits, significant, order_key_of(significant)});
        }
    }
    FileMapping mapping;
    // back() needs at least one element. The early return keeps the default width of 2.
    if (numbered.empty()) {
        return mapping;
    }
    // Stable, so that 1.lsd and 01.lsd, which compare equal, stay in the order of the list.
    std::stable_sort(numbered.begin(), numbered.end(), lower_number);
    // The last entry is the largest after sorting and alone sets the width for the whole list: 9
    // and 100 give "009" and "100", whereas "099" has two significant digits and leaves the width
    // at 2.
    mapping.width = reaches_three_digits(numbered.back().digits) ? 3 : 2;
    mapping.entries.reserve(numbered.size());
    for (const NumberedName& entry : numbered) {
        mapping.entries.push_back(
            {*entry.name, full_file_name(scan_prefix, entry.digits, mapping.width, extension)});
    }
    return mapping;
}

ScanNameMapping get_scan_name_mappings(const std::string& lsdx_file, int width,
                                       std::string_view scan_prefix, std::ostream& out) {
    const std::shared_ptr<const ParsedLsdxFile> file = read_lsdx_for_scan_names(lsdx_file, out);
    // A null file has already had its error line printed, so an empty mapping is all that is left
    // to return.
    return file ? scan_name_mappings(file->document, width, scan_prefix) : ScanNameMapping{};
}

std::shared_ptr<const ParsedLsdxFile> read_lsdx_for_scan_names(const std::string& lsdx_file,
                                                               std::ostream& out) {
    try {
        return std::make_shared<const ParsedLsdxFile>(load_lsdx_file_with_bytes(lsdx_file));
    } catch (const std::exception& error) {
        // The mapping only feeds the preview; the rewrite meets the same fault and reports it.
        out << "Fehler beim Lesen der Scan-Namen: " << error.what() << '\n';
    }
    return nullptr;
}

ScanNameMapping scan_name_mappings(const LsdxDocument& document, int width,
                                   std::string_view scan_prefix) {
    ScanNameMapping pairs;
    for (const XmlElement* scan : find_elements_of_type(document.root, type_scan)) {
        const std::string* name = scan->attribute("name");
        // attribute gives a pointer that may be null, so it is tested before use. A name that
        // already carries a prefix, such as "P_01", fails the digit test and gets no pair.
        if (name != nullptr && is_numbered_scan_name(*name)) {
            pairs.emplace_back(*name, full_scan_name(scan_prefix, *name, width));
        }
    }
    return pairs;
}

}  // namespace trelvane
