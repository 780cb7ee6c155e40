/*
 * Reserves the target names of a batch of renames with empty files, then renames over them. The
 * constructor creates the files and syncs their folders, rename uses up the record of its target
 * or falls back to rename_no_replace_at, and the destructor unlinks what is left. Records in held_
 * are keyed by the address of the folder object, so rename must get the same OpenFolder objects as
 * the constructor.
 */
#include "project/held_names.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "project/errors.h"
#include "project/folder_files.h"
#include "project/platform_seam.h"
#include "project/rename_way.h"

namespace trelvane {

using platform_seam::HalfStep;

HeldNames::HeldNames(const std::vector<FolderName>& new_names) {
    try {
        hold(new_names);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the files made so
        // far are removed here.
        release();
        throw;
    }
}

void HeldNames::hold(const std::vector<FolderName>& new_names) {
    std::vector<const OpenFolder*> folders;  // those holding placeholders, in first-use order
    const OpenFolder* last_folder = nullptr;
    bool placeholder_way = false;
    for (const FolderName& entry : new_names) {
        // The way is asked again only when the folder changes from one entry to the next, so
        // grouped entries cost one question per folder.
        if (entry.folder != last_folder) {
            last_folder = entry.folder;
            placeholder_way = rename_way_of(*last_folder) == RenameWay::placeholder;
        }
        if (!placeholder_way || make_empty_file_at_or_errno(*last_folder, entry.name) != 0) {
            continue;
        }
        held_.emplace(last_folder, entry.name);
        platform_seam::reached(HalfStep::placeholder_made);
        if (std::find(folders.begin(), folders.end(), last_folder) == folders.end()) {
            folders.push_back(last_folder);
        }
    }
    for (const OpenFolder* folder : folders) {
        // Unsynced placeholders are given up: their renames then sync their own.
        if (sync_folder_or_errno(*folder) != 0) {
            // Forgetting the record along with the file sends the later rename to
            // rename_no_replace_at.
            std::erase_if(held_, [folder](const auto& held) {
                if (held.first != folder) {
                    return false;
                }
                ::unlinkat(folder->fd(), held.second.c_str(), 0);
                return true;
            });
            continue;
        }
        platform_seam::reached(HalfStep::placeholder_synced);
    }
}

HeldNames::~HeldNames() {
    release();
}

void HeldNames::release() noexcept {
    for (const auto& [folder, name] : held_) {
        ::unlinkat(folder->fd(), name.c_str(), 0);
    }
    held_.clear();
}

void HeldNames::rename(const OpenFolder& from_folder, std::string_view from,
                       const OpenFolder& to_folder, std::string_view to) {
    const auto held = held_.find({&to_folder, std::string(to)});
    if (held == held_.end()) {
        rename_no_replace_at(from_folder, from, to_folder, to);
        return;
    }
    // Checked while the record still stands: if this throws, release still removes the
    // placeholder.
    require_bare_name(from);
    const std::string old_name(from);
    const std::string new_name = held->second;
    // Dropped before the rename, since release would otherwise unlink the real file that then
    // bears this name. The name is copied first because erasing destroys it.
    held_.erase(held);
    int err = platform_seam::before(platform_seam::Call::rename, to_folder.path_of(to));
    if (err == 0) {
        err = ::renameat(from_folder.fd(), old_name.c_str(), to_folder.fd(), new_name.c_str()) == 0
                  ? platform_seam::refusals().renamed_but_answered.load()
                  : errno;
    }
    if (err != 0) {
        // An error can be reported although the file did move, as renamed_but_answered does, so
        // the target is not simply unlinked.
        discard_placeholder_unless_moved(from_folder, old_name, to_folder, new_name);
        throw Error("Datei kann nicht umbenannt werden: " + from_folder.path_of(from) + " → " +
                    to_folder.path_of(to) + " (" + errno_text(err) + ")");
    }
}

}  // namespace trelvane
