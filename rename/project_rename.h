#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_commit.h"
#include "journal/run_outcome.h"
#include "journal/step_recorder.h"
#include "project/cancel_request.h"
#include "project/folder_snapshot.h"
#include "project/lsdx_document.h"
#include "project/run_log.h"
#include "rename/lsdx_rename.h"
#include "rename/project_journal.h"
#include "rename/safe_rename.h"

namespace trelvane {

// Everything one project's renaming does on disk; shared by the single-project and the batch
// renamer. Made by plan_project_rename.
struct ProjectRenameJob {
    std::string pointcloud;              // point-cloud folder
    std::optional<std::string> preview;  // preview folder; none when the project has none
    std::string lsdx_path;
    std::string file_stamp;           // of the backup
    std::vector<Rename> lsd_renames;  // point-cloud folder, in plan or mapping order
    std::vector<Rename> png_renames;  // preview folder; empty without one
    RenameParams params;
    // Where the run keeps its journal; none for a run without one (tests, benchmarks).
    std::optional<JournalSettings> journal;
    // The LSDX as the analysis read it, if it did. Never changed, so that the same job can run
    // again after a refusal or a rollback.
    std::shared_ptr<const ParsedLsdxFile> analyzed_lsdx;
};

// The number of entries of the plan shown for a job: backup, each rename, the LSDX rewrite.
std::size_t plan_size(const ProjectRenameJob& job);

// What became of one project's renaming. Callers branch on end and refusal, never on the
// message (empty when done).
struct ProjectRenameResult : RunResult {
    std::string backup_path;               // the backup made, empty when none was
    std::vector<DisplacedFile> displaced;  // incomplete only
    // done and commit_incomplete: how the commit went; a done run whose history could not be
    // kept cannot be undone.
    CommitResult commit;
    // Why the run's log lost lines, empty when it lost none.
    std::string log_failure;
    // The front asked the run to stop: refused before the first change, or rolled back.
    bool cancelled = false;

    // Done, its commit complete and its history kept: nothing to tell but success.
    bool succeeded() const { return end == RunEnd::done && commit.complete(); }
};

// The single-project screen logs the backup's full path, the batch its file name alone.
enum class BackupLogForm { full_path, file_name };

// One project's renaming, each step logged at INFO, in this order:
// 0. Refused before anything happens (no backup either) when one of the tool's own files is a
//    link or a piece of the project leads out of its root, when a file of the project still
//    bears a leftover temporary name ("<N>.lsd_temp_<digits>" in the point-cloud folder,
//    "<N>.png_temp_<digits>" in the preview folder: an earlier run was interrupted or could not
//    undo itself), or when find_rename_conflicts finds a rename that would replace a file.
// 1. make_lsdx_backup_at of the LSDX, then "Backup erstellt: {full path | file name}"
//    with the path really used (an existing backup is never replaced). With journal settings
//    the backup is synced together with the journal's plan.
// 2. The LSDX is read again; a file that cannot be read or parsed refuses before any file moves.
//    Bytes equal to those of job.analyzed_lsdx take a copy of its tree instead of a new parse.
//    With journal settings, the run's journal is written (project_journal_plan, one temp stamp
//    for both lists) and every rename is checked against it; a journal already in the project
//    refuses the run before its backup (an earlier run was interrupted: recover it first).
// 3. safe_rename of the LSD list ("LSD"), then of the PNG list ("PNG"), every rename passed
//    to the step list of this run and to also, when given.
// 4. The rewrite of rewrite_lsdx_names in memory, the atomic save of the LSDX (with the run
//    history, when kept, synced beside it), then "LSDX-Datei erfolgreich aktualisiert".
// When 3 or 4 fails, every rename made is undone in reverse order (each undo logged): the
// end is rolled_back, or incomplete with the files left under other names.
// The save is committed by commit_run: the LSDX and the renames durable, the history in place,
// the journal removed; a commit that stops after the save is commit_incomplete (the journal
// stays unless its removal was the part that could not be made durable). After a rollback the
// journal goes; after an incomplete rollback it stays, so that recovery can put the remaining
// files back, and the message says so.
// The root, the point-cloud folder and the previews are opened once, after the link check of
// step 0 (a piece that leads out of the root by then is refused with the same message): every
// later step (backup, LSDX read and save, journal, renames and undos, history, folder syncs)
// goes through those descriptors by bare names, so a folder swapped for a link during the run
// is never written through.
// The checks, the journal and the renames go by one listing of each folder: the one in listed
// (the plan's, when it was made just before) or, for a folder not in it, one taken at step 0.
// With a cancel request, the run stops at its step boundaries (before the backup, before each
// rename, before the save) when the front asks it to, and takes back its renames as after a
// failure; the result is then marked cancelled.
// Never throws; an unexpected error becomes a refused or rolled-back result like any other.
ProjectRenameResult carry_out_project_rename(const ProjectRenameJob& job, RunLog& log,
                                             BackupLogForm backup_log_form,
                                             StepRecorder* also = nullptr,
                                             FolderSnapshot listed = {},
                                             const CancelRequest* cancel = nullptr);

// The files of the job that stand under leftover temporary names, point-cloud folder first, as
// the snapshot shows the folders. Throws Error when a folder cannot be listed.
std::vector<std::string> leftover_temp_files(const ProjectRenameJob& job, FolderSnapshot& snapshot);

}  // namespace trelvane
