#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/lsdx_document.h"

namespace trelvane {

// Scan numbers are digit strings (0 to 9 only) of any length; they are compared and printed
// by their full value, never through a machine integer.

// The digits of "<digits>.<extension>" (one or more of 0 to 9, the extension matched exactly,
// letter case included); none for any other name such as "12.LSD", "1a.lsd" or "P_01.lsd".
std::optional<std::string_view> numbered_file_digits(std::string_view name,
                                                     std::string_view extension);
// One or more of the digits 0 to 9 and nothing else.
bool is_numbered_scan_name(std::string_view name);
// Leading zeros dropped ("0" stays "0"), then filled up to the width (2 or 3); a number with
// more digits than the width keeps them all: ("007", 2) -> "07", ("1000", 3) -> "1000".
std::string number_at_width(std::string_view digits, int width);
// "<prefix>_<digits at the width>", e.g. ("P", "7", 2) -> "P_07".
std::string full_scan_name(std::string_view scan_prefix, std::string_view digits, int width);
// "<scan_prefix>_<number at width>.<extension>": the name of a scan file, and of the reference
// to it in the LSDX, so that both always agree.
std::string full_file_name(std::string_view scan_prefix, std::string_view digits, int width,
                           std::string_view extension);
// full_file_name appended to out.
void append_full_file_name(std::string& out, std::string_view scan_prefix, std::string_view digits,
                           int width, std::string_view extension);
// Orders digit strings of any length by value; "007" and "7" are equal.
std::strong_ordering compare_scan_numbers(std::string_view a, std::string_view b);

struct FileRename {
    std::string old_name;
    std::string new_name;
};

// Old name -> new name in ascending scan number (equal numbers keep their given order). Two
// old names may share one new name (1.lsd and 01.lsd); safe_rename refuses such a list.
struct FileMapping {
    std::vector<FileRename> entries;
    int width = 2;
};

// Keeps the numbered file names for the extension ("lsd" or "png", without the dot) and maps
// each to "<prefix>_<number>.<extension>". Width 3 when the largest number is 100 or more, else
// 2; other names are ignored and count toward nothing. Never throws.
FileMapping get_file_mapping(const std::vector<std::string>& file_list, std::string_view extension,
                             std::string_view scan_prefix);

using ScanNameMapping = std::vector<std::pair<std::string, std::string>>;

// (old name, full name) for every scan element at any depth whose name is numbered, in document
// order, at the given width (the LSD width). Never throws: a failure (missing file, malformed
// XML) prints "Fehler beim Lesen der Scan-Namen: {error}" and a line feed to out and returns
// no pairs.
ScanNameMapping get_scan_name_mappings(const std::string& lsdx_file, int width,
                                       std::string_view scan_prefix, std::ostream& out);
// The reading part of get_scan_name_mappings, with its line to out on failure; nullptr then.
// The result can be kept for a later reader of the same file.
std::shared_ptr<const ParsedLsdxFile> read_lsdx_for_scan_names(const std::string& lsdx_file,
                                                               std::ostream& out);
// The pairs of get_scan_name_mappings from a document already parsed.
ScanNameMapping scan_name_mappings(const LsdxDocument& document, int width,
                                   std::string_view scan_prefix);

}  // namespace trelvane
