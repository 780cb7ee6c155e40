#include "project/rename_way.h"

#include <map>
#include <mutex>
#include <utility>

#include "project/folder_files.h"
#include "project/open_folder.h"

namespace trelvane {

namespace {

constexpr std::string_view way_names[] = {"kennzeichen", "verknuepfung", "platzhalter"};

// What was found per folder, by device and inode. Shared by every run of the program: the way is
// a property of the disk, and a run on a worker thread finds it as well as one on the main
// thread.
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;

struct KnownWays {
    std::mutex mutex;
    std::map<FolderKey, RenameWay> by_folder;
};

FolderKey key_of(const FolderIdentity& folder) {
    return {folder.device, folder.inode};
}

KnownWays& known_ways() {
    static KnownWays ways;
    return ways;
}

}  // namespace

std::string_view rename_way_name(RenameWay way) {
    return way_names[static_cast<std::size_t>(way)];
}

std::optional<RenameWay> rename_way_of_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(way_names); ++i) {
        if (name == way_names[i]) {
            return static_cast<RenameWay>(i);
        }
    }
    return std::nullopt;
}

std::optional<RenameWay> known_rename_way(const FolderIdentity& folder) {
    KnownWays& known = known_ways();
    const std::lock_guard lock(known.mutex);
    if (const auto found = known.by_folder.find(key_of(folder)); found != known.by_folder.end()) {
        return found->second;
    }
    return std::nullopt;
}

void keep_rename_way(const FolderIdentity& folder, RenameWay way) {
    KnownWays& known = known_ways();
    const std::lock_guard lock(known.mutex);
    known.by_folder.insert_or_assign(key_of(folder), way);
}

std::optional<RenameWay> find_rename_way(const std::string& folder) {
    OpenFolder opened;
    if (open_folder_or_errno(folder, LastLink::follow, opened) != 0) {
        return std::nullopt;
    }
    return find_rename_way_at(opened);
}

void forget_rename_ways() {
    KnownWays& known = known_ways();
    const std::lock_guard lock(known.mutex);
    known.by_folder.clear();
}

}  // namespace trelvane
