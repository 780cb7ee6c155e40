/*
 * Finds what stands at a recorded path through the folders a run holds open: status gets the
 * folder and bare name from entry, then examines that name there, giving none for absence and
 * throwing for other failures.
 */
#include "project/opened_entries.h"

#include <cerrno>

#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/paths.h"

namespace trelvane {

std::optional<FileStatus> OpenedEntries::status(const std::string& path) const {
    const std::optional<FolderEntry> found = entry(path);
    if (!found) {
        return std::nullopt;
    }
    FileStatus status;
    const int err = status_at_or_errno(*found->folder, found->name, status);
    if (err == ENOENT || err == ENOTDIR) {
        return std::nullopt;
    }
    if (err != 0) {
        throw_file_error("Datei kann nicht geprüft werden", path, err);
    }
    return status;
}

std::optional<FolderEntry> OpenedEntries::entry(const std::string& path) const {
    if (!opened_.folders) {
        if (opened_.missing()) {
            return std::nullopt;
        }
        throw Error(opened_.failure);
    }
    const RunFolders& folders = *opened_.folders;
    // Settled before entry_of, since the run holds no folder for such a path and its absence is no
    // error.
    if (!folders.previews &&
        parent_folder(path) == folders.pointcloud.path_of(preview_folder_name)) {
        return std::nullopt;
    }
    return entry_of(folders, path);
}

}  // namespace trelvane
