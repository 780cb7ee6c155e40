#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// Project folders come from other machines, so a link in them is untrusted: these helpers tell
// which entries are links and where they lead, without ever writing through one.

// True when the entry itself is a symbolic link (it is not followed); false when nothing stands
// there. Throws Error naming the entry on any other failure.
bool is_symbolic_link(const std::string& path);

// The entry's real path with every link resolved; none when it cannot be resolved (a broken
// link, a missing entry).
std::optional<std::string> resolved_path(const std::string& path);

// True when path, with its links resolved, is root or lies below it (root resolved likewise).
// An entry that cannot be resolved lies nowhere, so it is not within.
bool resolves_within(const std::string& path, const std::string& root);
// The same for a root already resolved (resolved_path), when several entries are checked.
bool resolves_within_real_root(const std::string& path, const std::string& real_root);

// "Die Datei ist ein Verweis (symbolischer Link) → {target}: {path}" and the way out, for the
// tool's own files, which are never opened or replaced through a link.
std::string own_file_link_message(const std::string& path);

// The message for a project folder or LSDX that is a link leading out of the project root;
// what names the piece ("Der PointCloud-Ordner", "Der Ordner Previews", "Die LSDX-Datei").
std::string link_out_of_project_message(std::string_view what, const std::string& path,
                                        const std::string& root);

// The same check for one piece of a project: the message when it leads out of root, none when
// it stays within (a link inside the project works like the entry it names). real_root, when
// given, is root resolved already.
std::optional<std::string> link_out_of_project(std::string_view what, const std::string& path,
                                               const std::string& root,
                                               const std::optional<std::string>& real_root = {});

// Throws Error with own_file_link_message when the tool's own file at path is a link.
void refuse_own_file_link(const std::string& path);

}  // namespace trelvane
