/*
 * Finds numbered files still standing under a temporary name by taking each entry's name back to
 * the one before the temporary rename and testing that for digits plus the extension. The overload
 * without a snapshot makes a fresh one, so it goes by a new listing of the folder.
 */
#include "rename/leftover_temp_names.h"

#include <algorithm>

#include "project/paths.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

bool is_numbered_temp_name(std::string_view name, std::string_view extension) {
    const std::optional<std::string_view> before = name_before_temporary_rename(name);
    return before && numbered_file_digits(*before, extension).has_value();
}

}  // namespace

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
    // Sorted as text, not by number: the name for 10 comes before the one for 2.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        name = join_path(folder, name);
    }
    return names;
}

}  // namespace trelvane
