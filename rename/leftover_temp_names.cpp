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

}  // namespace

bool is_leftover_temp_name(std::string_view name, std::string_view extension) {
    const std::size_t marker = name.rfind(temp_marker);
    return marker != std::string_view::npos &&
           all_digits(name.substr(marker + temp_marker.size())) &&
           numbered_file_digits(name.substr(0, marker), extension).has_value();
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
        if (is_leftover_temp_name(name, extension)) {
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
