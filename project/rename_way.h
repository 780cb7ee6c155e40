#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// How rename_no_replace keeps its promise in a folder. Every way fails with EEXIST before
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

// The way taken in folder: found once by a probe file there (renamed and removed again) and
// kept for the rest of the program, so a run uses one way per folder from its journal on. A
// folder that cannot be probed (read-only, full) gets the first way, not kept; its renames
// then step down themselves where the disk refuses.
RenameWay rename_way_of_folder(const std::string& folder);
// The same, but none for a folder that cannot be probed (missing, read-only, full).
std::optional<RenameWay> find_rename_way(const std::string& folder);
// The way kept for folder, none when it was not found yet.
std::optional<RenameWay> known_rename_way(const std::string& folder);
// Keeps a way a rename had to step down to (a folder that now lies on another disk).
void keep_rename_way(const std::string& folder, RenameWay way);
// Forgets every folder's way (tests that changed what the disk answers).
void forget_rename_ways();

}  // namespace trelvane
