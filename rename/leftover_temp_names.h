#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/temporary_names.h"
#include "project/folder_snapshot.h"

namespace trelvane {

// The one rule for the temporary names of two-phase renames, "{file name}_temp_{digits}": the
// file name the entry had before, none for any other name. Renaming runs, undos and recoveries
// all give a file such a name between their phases, so the file name is any non-empty one.
std::optional<std::string_view> name_before_temporary_rename(std::string_view name);
bool is_temporary_rename_name(std::string_view name);

// The full paths of the entries in the folder that stand under the temporary name of a
// numbered "<N>.<extension>" (the files a renaming plan renames), sorted by name; none for a
// folder that does not exist. Left behind only by a run that was interrupted or could not undo
// itself. Throws Error when the folder cannot be listed.
std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension);
// The same among the folder's entries as the snapshot shows them.
std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension,
                                                  FolderSnapshot& snapshot);

}  // namespace trelvane
