#include "rename/leftover_temp_names.h"

#include <algorithm>

#include "project/paths.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_numbered_temp_name(std::string_view name, std::string_view extension) {
    const std::optional<std::string_view> before = name_before_temporary_rename(name);
    return before && numbered_file_digits(*before, extension).has_value();
}

}  // namespace

std::optional<std::string_view> name_before_temporary_rename(std::string_view name) {
    // A temporary name ends in a digit of its stamp; most names of a folder end otherwise and
    // need no search for the marker.
    if (name.empty() || name.back() < '0' || name.back() > '9') {
        return std::nullopt;
    }
    const std::size_t marker = name.rfind(temp_marker);
    if (marker == std::string_view::npos || marker == 0 ||
        !all_digits(name.substr(marker + temp_marker.size()))) {
        return std::nullopt;
    }
    return name.substr(0, marker);
}

bool is_temporary_rename_name(std::string_view name) {
    return name_before_temporary_rename(name).has_value();
}

std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension) {
    FolderSnapshot snapshot;
    return find_leftover_temp_names(folder, extension, snapshot);
}

std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension,
                                                  FolderSnapshot& snapshot) {
    std::vector<std::string> names;
    for (const std::string& name : snapshot.entries_of(folder)) {
        if (is_numbered_temp_name(name, extension)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        name = join_path(folder, name);
    }
    return names;
}

}  // namespace trelvane
