/*
 * Builds the names that files carry while a rename, copy, save or probe is under way, and
 * recognises them again in a folder listing. The functions work on text alone and touch no file.
 * Builder and recogniser of a kind share the same prefix constant or prefix helper, so a changed
 * pattern changes both sides together. Save and plan templates end in a placeholder that mkstemp
 * fills in, which is why their recognisers compare prefix and length instead of the whole name.
 */
#include "project/temporary_names.h"

#include <algorithm>

#include "project/time_stamps.h"

namespace trelvane {

namespace {

// Short enough that any file name, with its prefix and suffix, stays a valid name.
constexpr std::size_t longest_name_part = 200;
// What mkstemp puts in place of "XXXXXX".
constexpr std::string_view random_part = "XXXXXX";
constexpr std::string_view temp_file_marker = ".tmp-";
constexpr std::string_view rename_way_probe_prefix = ".trelvane-weg-";
constexpr std::string_view name_probe_prefix = ".trelvane-name-";

// For "a.lsdx" this gives ".a.lsdx.tmp-". The cut counts bytes, and recognition goes through the
// same cut, so a shortened name still matches.
std::string save_temp_prefix(std::string_view file_name) {
    std::string prefix(1, '.');
    prefix += file_name.substr(0, longest_name_part);
    prefix += temp_file_marker;
    return prefix;
}

std::string plan_temp_prefix(std::string_view journal_name) {
    std::string prefix(journal_name);
    prefix += temp_file_marker;
    return prefix;
}

// The six replaced characters may be anything; the exact length keeps out longer names that merely
// begin with the prefix.
bool is_mkstemp_name(std::string_view entry, std::string_view prefix) {
    return entry.size() == prefix.size() + random_part.size() && entry.starts_with(prefix);
}

}  // namespace

std::string temporary_suffix(std::string_view temp_stamp) {
    std::string suffix;
    suffix.reserve(temp_marker.size() + temp_stamp.size());
    suffix += temp_marker;
    suffix += temp_stamp;
    return suffix;
}

std::string temporary_name(std::string_view source, std::string_view temp_stamp) {
    std::string name;
    name.reserve(source.size() + temp_marker.size() + temp_stamp.size());
    name += source;
    name += temp_marker;
    name += temp_stamp;
    return name;
}

std::optional<std::string_view> name_before_temporary_rename(std::string_view name) {
    // A temporary name ends in a digit of its stamp; most names of a folder end otherwise and
    // need no search for the marker.
    if (name.empty() || name.back() < '0' || name.back() > '9') {
        return std::nullopt;
    }
    // The last marker counts, because the file's own name may contain one: "a_temp_1_temp_2" gives
    // back "a_temp_1". A marker at position 0 would leave an empty file name and is turned down.
    const std::size_t marker = name.rfind(temp_marker);
    if (marker == std::string_view::npos || marker == 0 ||
        !is_digits(name.substr(marker + temp_marker.size()))) {
        return std::nullopt;
    }
    // The result is a view into name, so it is valid only as long as the caller's characters are.
    return name.substr(0, marker);
}

bool is_temporary_rename_name(std::string_view name) {
    return name_before_temporary_rename(name).has_value();
}

std::string merge_copy_temp_name(std::string_view name, std::uint64_t attempt) {
    std::string temporary(merge_copy_temp_prefix);
    // A retry puts its number before the name: attempt 2 for "a.tif" gives
    // ".trelvane-kopie-2-a.tif".
    if (attempt != 0) {
        temporary += std::to_string(attempt);
        temporary += '-';
    }
    temporary += name.substr(0, longest_name_part);
    return temporary;
}

bool is_merge_copy_name(std::string_view name) {
    return name.size() > merge_copy_temp_prefix.size() && name.starts_with(merge_copy_temp_prefix);
}

std::string save_temp_template(std::string_view file_name) {
    return save_temp_prefix(file_name) + std::string(random_part);
}

bool is_save_temp_name(std::string_view entry, std::string_view file_name) {
    return is_mkstemp_name(entry, save_temp_prefix(file_name));
}

std::string plan_temp_template(std::string_view journal_name) {
    return plan_temp_prefix(journal_name) + std::string(random_part);
}

bool is_plan_temp_name(std::string_view entry, std::string_view journal_name) {
    return is_mkstemp_name(entry, plan_temp_prefix(journal_name));
}

std::string rename_way_probe_template() {
    return std::string(rename_way_probe_prefix) + std::string(random_part);
}

std::string rename_way_probe_moved(std::string_view probe) {
    return std::string(probe) + "-neu";
}

std::string name_probe(std::string_view characters) {
    return std::string(name_probe_prefix) + std::string(characters);
}

// Matching by prefix alone also covers a probe already moved to its "-neu" name.
bool is_probe_name(std::string_view name) {
    return name.starts_with(rename_way_probe_prefix) || name.starts_with(name_probe_prefix);
}

}  // namespace trelvane
