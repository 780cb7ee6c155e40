#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/folder_snapshot.h"

namespace trelvane {

// What a two-phase rename puts between a file's name and the stamp of its temporary name.
inline constexpr std::string_view temp_marker = "_temp_";

// True for "<N>.<extension>_temp_<digits>": the name a two-phase rename gives a numbered file
// between its phases, left behind only by a run that was interrupted or could not undo itself.
bool is_leftover_temp_name(std::string_view name, std::string_view extension);

// The full paths of such entries in the folder, sorted by name; none for a folder that does not
// exist. Throws Error when the folder cannot be listed.
std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension);
// The same among the folder's entries as the snapshot shows them.
std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension,
                                                  FolderSnapshot& snapshot);

}  // namespace trelvane
