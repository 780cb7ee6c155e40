#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/folder_snapshot.h"
#include "project/temporary_names.h"

namespace trelvane {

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
