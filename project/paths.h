#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

// Paths are UTF-8 text used exactly as given: never normalised, never made absolute.

// The last component of a path, trailing separators left out ("P/" gives "P"); empty for the
// root folder "/" alone, which has no name.
std::string base_name(std::string_view path);
// Where the last '/' of path stands, std::string_view::npos when it has none. Searched from the
// end in wide steps, not byte by byte: paths are split by the ten thousand.
std::size_t last_slash(std::string_view path);

// The folder part of a path (trailing separators left out), as it would be listed: "." for a bare
// name, "/" for an entry of the root folder. Together with base_name the one way a path is split.
std::string parent_folder(std::string_view path);

// One "/" between folder and name, none added when the folder already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

bool ends_with(std::string_view text, std::string_view suffix);

// A project folder the user names by "." or ".." (or a path ending so) has no name of its own in
// the text, yet its name becomes the scans' and the cluster's: such a path is replaced by the
// folder's real path. Any other path, and one that cannot be resolved, is returned as given.
std::string folder_with_own_name(const std::string& path);

// Follows symbolic links; what cannot be examined is not a folder.
bool is_folder(const std::string& path);

// True when an entry of that name exists, a broken link included.
bool entry_exists(const std::string& path);

// True when the path names something after following links: a broken link is nothing.
bool target_exists(const std::string& path);

// Entry names in the order the file system lists them, "." and ".." left out, dot files kept.
// Throws Error naming the folder when it cannot be listed.
std::vector<std::string> list_folder(const std::string& path);

}  // namespace trelvane
