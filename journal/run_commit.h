#pragma once

#include <functional>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "journal/run_steps.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/run_log.h"

namespace trelvane {

// Where the commit of a run stopped. Every run kind commits in one order: the LSDX saved (its
// bytes synced before, its new name and the folders of the run's other changes synced), the
// history in place and the root synced, the journal removed and the root synced.
enum class CommitStep {
    none,             // the commit is complete
    lsdx_save,        // the LSDX could not take its new name: nothing is committed, roll back
    changes_sync,     // the folders of the run's changes could not be synced: the journal stays
    settle,           // what follows the save (an undo deleting copies) failed: the journal stays
    history_sync,     // the root could not be synced after the history: the journal stays
    journal_removal,  // the journal could not be removed: it stays
    removal_sync,     // the root could not be synced after the journal's removal
};

struct CommitResult {
    CommitStep stopped_at = CommitStep::none;
    std::string failure;  // the error where it stopped
    // False when the run's history could not be kept (or an undo's used-up history could not
    // be removed): the run stands, but cannot be undone.
    bool history_kept = true;
    std::string history_failure;
    bool journal_left = false;  // the journal still stands in the project, for recovery
    std::string journal_path;   // the run's journal, when it had one

    bool complete() const { return stopped_at == CommitStep::none && history_kept; }
    // The run's changes stand (whether or not the commit completed): no rollback follows.
    bool saved() const { return stopped_at != CommitStep::lsdx_save; }
};

// What one run commits. The LSDX (and the history, when kept) are staged and synced by the run,
// so that their syncs share one commit of the file system.
struct RunCommit {
    std::string project_root;
    // The root the run holds open; its syncs, the history's removal and a found journal's
    // removal then go through it (through the steps' root where the run has an executor).
    const OpenFolder* root_folder = nullptr;
    // The LSDX staged by path, or by name in a folder the run holds open (lsdx_at: the caller
    // adds that folder to changed, or the steps sync it); neither: the LSDX holds what the run
    // wants already (recovery).
    StagedFile* lsdx = nullptr;
    StagedFileAt* lsdx_at = nullptr;
    // The run's executor, when it has one: the folders its steps changed are synced with the
    // changes, and the LSDX's folder with them.
    const StepExecutor* steps = nullptr;
    ChangedFolders changed;                // folders of the run's renames and copies
    PendingRunHistory* history = nullptr;  // the history kept for an undo; none: not kept
    bool forget_history = false;           // an undo: the history it used up goes
    // A rollback: the history goes when it is the rolled-back run's, told by the run's backup
    // (each run makes its own); an older one stays.
    std::string forget_history_of_backup;
    JournalWriter* journal = nullptr;  // none for a run without one (tests, benchmarks)
    // Recovery: the journal an interrupted run left, which it ends instead of a writer.
    std::string journal_found;
    std::vector<JournalMark> marks;  // written once the changes are durable
    // What must follow the save before the history: an undo of a merge deletes the copies the
    // restored LSDX no longer names. Throws Error to stop the commit.
    std::function<void()> settle;
    std::string saved_line;  // logged at INFO once the LSDX has its new name
};

// Commits the run in the one order above; each failure is logged at ERROR. A history that
// cannot be kept removes an older one (it must not be taken for this run's) and the commit goes
// on; any other failure stops it where it is, leaving the journal for recovery. Never throws.
CommitResult commit_run(RunCommit& commit, RunLog& log) noexcept;

// "Das Laufjournal bleibt: ..." with the way out: recovery on the command line or the screens'
// question when the project is opened again.
std::string journal_left_text(const std::string& journal_path);

// The German text of an incomplete commit, empty when it is complete.
std::string commit_failure_text(const CommitResult& result);

}  // namespace trelvane
