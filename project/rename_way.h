#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "project/file_stat.h"

namespace trelvane {

// How rename_no_replace_at keeps its promise in a folder. Every way fails with EEXIST before
// anything moves when the new name is taken.
enum class RenameWay {
    noreplace_flag,  // renameat2 with RENAME_NOREPLACE: one atomic step
    hard_link,       // linkat, then unlinkat of the old name: in between, two links of one inode
    placeholder,     // an exclusive empty file under the new name, synced, then a plain rename
                     // over it: in between, the empty placeholder beside the file
};

// The way's name in journals ("kennzeichen", "verknuepfung", "platzhalter"), and back; none for
// a name that is no way.
std::string_view rename_way_name(RenameWay way);
std::optional<RenameWay> rename_way_of_name(std::string_view name);

// The way found for a folder is kept for the rest of the program, so a run uses one way per
// folder from its journal on. It is kept by what the folder is (device and inode of the opened
// folder), never by its path: a folder swapped under the same path takes no other folder's way.

// The way kept for the folder, none when it was not found yet.
std::optional<RenameWay> known_rename_way(const FolderIdentity& folder);
// Keeps a way found for the folder, or one a rename had to step down to (a folder that now lies
// on another disk).
void keep_rename_way(const FolderIdentity& folder, RenameWay way);
// Forgets every folder's way (tests that changed what the disk answers).
void forget_rename_ways();

// The way of the folder at path, opened for it (links followed) and found as find_rename_way_at
// finds it; none for a folder that cannot be opened or probed (missing, read-only, full).
std::optional<RenameWay> find_rename_way(const std::string& folder);

}  // namespace trelvane
