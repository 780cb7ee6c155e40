#pragma once

#include <string>
#include <vector>

#include "project/run_log.h"
#include "rename/lsdx_rename.h"
#include "rename/safe_rename.h"

namespace trelvane {

// Everything one project's renaming does on disk; shared by the single-project and the batch
// renamer.
struct ProjectRenameJob {
    std::string lsdx_path;
    std::string file_stamp;           // of the backup
    std::vector<Rename> lsd_renames;  // point-cloud folder, in plan or mapping order
    std::vector<Rename> png_renames;  // preview folder; empty without one
    RenameParams params;
};

// The single-project screen logs the backup's full path, the batch its file name alone.
enum class BackupLogForm { full_path, file_name };

// One project's renaming, each step logged at INFO, in this order:
// 0. Both rename lists are checked with find_rename_conflicts; any conflict throws Error and
//    nothing at all happens (no backup either).
// 1. make_lsdx_backup(lsdx_path, file_stamp), then "Backup erstellt: {full path | file name}"
//    with the path really used (an existing backup is never replaced).
// 2. The LSDX is loaded; a file that cannot be read or parsed throws before any file moves.
// 3. safe_rename of the LSD list ("LSD"), then of the PNG list ("PNG").
// 4. The rewrite of rewrite_lsdx_names in memory, write_lsdx_file, then
//    "LSDX-Datei erfolgreich aktualisiert".
// A project is renamed completely or not at all: when 3 or 4 fails, every rename made is
// undone in reverse order (each undo logged) and Error "{error}\nAlle Dateien tragen wieder
// ihre alten Namen." is thrown; the LSDX is then unchanged. If an undo fails too, the Error
// holds both failures and lists the files left under other names. Returns the backup path.
std::string carry_out_project_rename(const ProjectRenameJob& job, RunLog& log,
                                     BackupLogForm backup_log_form);

}  // namespace trelvane
