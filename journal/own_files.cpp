/*
 * Turns what stands at three fixed names in a project root, and in the scan folders below it, into
 * a refusal text or nothing. The path overload opens the root and hands over to the one for an
 * open folder. project_link_refusal opens the root itself, asks that same overload first, then
 * gives the opened root away to have the run's folders opened beneath it.
 */
#include "journal/own_files.h"

#include <cerrno>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/paths.h"
#include "project/run_folders.h"
#include "project/run_log.h"

namespace trelvane {

std::optional<std::string> own_file_link_in(const std::string& project_root) {
    // Where no root stands, nothing stands there that a run could write through.
    const std::optional<OpenFolder> root = open_folder_if_present(project_root, LastLink::follow);
    return root ? own_file_link_in(*root) : std::nullopt;
}

std::optional<std::string> own_file_link_in(const OpenFolder& root) {
    for (const std::string_view name :
         {journal_file_name, run_history_file_name, project_log_file_name}) {
        FileStatus status;
        const int err = status_at_or_errno(root, name, status);
        // ENOENT and ENOTDIR mean that nothing stands at the name, so the loop goes on. After
        // another error it stays unknown whether the entry is a link, so no answer is given.
        if (err != 0 && err != ENOENT && err != ENOTDIR) {
            throw_file_error("Datei kann nicht geprüft werden", root.path_of(name), err);
        }
        if (err == 0 && status.symbolic_link) {
            return own_file_link_message(root.path_of(name));
        }
    }
    return std::nullopt;
}

std::optional<std::string> project_link_refusal(const std::string& root,
                                                const std::string& pointcloud,
                                                const std::optional<std::string>& preview,
                                                const std::string& lsdx) {
    std::optional<OpenFolder> opened = open_folder_if_present(root, LastLink::follow);
    // Unlike own_file_link_in, which finds nothing to refuse in a missing root, a root that does
    // not open is itself a refusal here.
    if (!opened) {
        return "Projektordner kann nicht geprüft werden (er lässt sich nicht öffnen): " + root +
               "\nNichts wurde geändert.";
    }
    // Must come before the folders are opened, because that step moves the root out of opened.
    if (std::optional<std::string> own = own_file_link_in(*opened)) {
        return own;
    }
    // Opened beneath the root as the run opens them: a piece that leads out is refused there,
    // any other failure is the run's to report.
    const OpenedRunFolders folders =
        try_open_run_folders(std::move(*opened), {root, pointcloud, preview, lsdx});
    return folders.leads_out() ? std::optional(folders.failure) : std::nullopt;
}

}  // namespace trelvane
