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
    std::string file_stamp;  // of the backup
    std::vector<Rename> lsd_renames;
    std::vector<Rename> png_renames;
    RenameParams params;
};

// The single-project screen logs the backup's full path, the batch its file name alone.
enum class BackupLogForm { full_path, file_name };

// Backup, LSDX parse, LSD renames, PNG renames, rewrite and save, each step logged. A project
// is renamed completely or not at all: after any failure past the first rename every rename is
// undone in reverse order and the Error says that the files have their old names again.
// Returns the backup path really used.
std::string carry_out_project_rename(const ProjectRenameJob& job, RunLog& log,
                                     BackupLogForm backup_log_form);

}  // namespace trelvane
