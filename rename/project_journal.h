#pragma once

#include <string>

#include "journal/journal_records.h"
#include "project/folder_snapshot.h"

namespace trelvane {

struct ProjectRenameJob;

// Where a project's renaming keeps its journal, and as what kind of run.
struct JournalSettings {
    std::string project_root;
    RunKind kind = RunKind::single_project;
    // Whether the finished run is kept as the project's last one, to be undone; only the
    // benchmarks, which weigh the journal alone, leave it out.
    bool keep_history = true;
};

// The journal plan of one project's renaming: every rename of the job whose source the
// snapshot holds (the others are passed over and never move), with its temporary name under
// temp_stamp, the backup really made, what the rewrite needs and the project log for
// recovery's lines. Throws Error when a folder cannot be listed.
JournalPlan project_journal_plan(const ProjectRenameJob& job, const JournalSettings& settings,
                                 const std::string& backup_path, const std::string& temp_stamp,
                                 FolderSnapshot& snapshot);

}  // namespace trelvane
