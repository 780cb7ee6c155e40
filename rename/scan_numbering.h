#pragma once

#include <compare>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvane {

// Scan numbers are digit strings (0 to 9 only) of any length; they are compared and printed
// by their full value, never through a machine integer.

// The digits of "<digits>.<extension>", none for any other name.
std::optional<std::string_view> numbered_file_digits(std::string_view name,
                                                     std::string_view extension);
bool is_numbered_scan_name(std::string_view name);
// Leading zeros dropped, then filled up to the width (2 or 3).
std::string number_at_width(std::string_view digits, int width);
std::strong_ordering compare_scan_numbers(std::string_view a, std::string_view b);

struct FileRename {
    std::string old_name;
    std::string new_name;
};

// Old name -> new name in ascending scan number (equal numbers keep their given order).
struct FileMapping {
    std::vector<FileRename> entries;
    int width = 2;
};

FileMapping get_file_mapping(const std::vector<std::string>& file_list, std::string_view extension,
                             std::string_view scan_prefix);

using ScanNameMapping = std::vector<std::pair<std::string, std::string>>;

// Never throws: a failure prints "Fehler beim Lesen der Scan-Namen: {error}" to out.
ScanNameMapping get_scan_name_mappings(const std::string& lsdx_file, int width,
                                       std::string_view scan_prefix, std::ostream& out);

}  // namespace trelvane
