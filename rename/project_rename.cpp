#include "rename/project_rename.h"

#include <exception>

#include "journal/journal_recorder.h"
#include "journal/journal_refusal.h"
#include "journal/own_files.h"
#include "journal/run_history.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_kind.h"
#include "project/folder_files.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "project/time_stamps.h"
#include "rename/leftover_temp_names.h"

namespace trelvane {

namespace {

constexpr std::string_view lsd_type = file_kind_label(FileKind::lsd);
constexpr std::string_view png_type = file_kind_label(FileKind::png);
constexpr std::string_view nothing_changed = "Nichts wurde geändert.";
// A message box cannot show thousands of lines; the preview lists them all.
constexpr std::size_t listed_leftovers = 10;

std::string leftover_message(const std::vector<std::string>& leftovers) {
    std::string message =
        "Ein früherer Lauf wurde unterbrochen: Diese Dateien tragen noch temporäre Namen:";
    for (std::size_t i = 0; i < leftovers.size() && i < listed_leftovers; ++i) {
        message += "\n  " + leftovers[i];
    }
    if (leftovers.size() > listed_leftovers) {
        message +=
            "\n  ... und " + std::to_string(leftovers.size() - listed_leftovers) + " weitere";
    }
    return message + "\n" + std::string(nothing_changed);
}

// Both lists are checked before the backup, so a refused project is left exactly as it was.
std::string conflict_message(const ProjectRenameJob& job, FolderSnapshot& snapshot,
                             const RunFolders& folders) {
    std::string message;
    for (const auto& [type, renames] :
         {std::pair{lsd_type, &job.lsd_renames}, std::pair{png_type, &job.png_renames}}) {
        const std::vector<std::string> conflicts =
            find_rename_conflicts(*renames, snapshot, &folders);
        if (!conflicts.empty()) {
            message += rename_conflict_message(type, *renames, conflicts) + "\n";
        }
    }
    return message.empty() ? message : message + std::string(nothing_changed);
}

// The LSDX as it is on disk now. The analysis's tree serves while the file holds the bytes it
// was parsed from; a file changed since is parsed anew.
LsdxDocument current_lsdx(const ProjectRenameJob& job, const RunFolders& folders) {
    const std::string bytes = read_lsdx_file_at(folders.lsdx_folder(), folders.lsdx_name);
    if (job.analyzed_lsdx && bytes == job.analyzed_lsdx->bytes) {
        return job.analyzed_lsdx->document;
    }
    return parse_lsdx(bytes, job.lsdx_path);
}

RunFolderPaths folder_paths(const ProjectRenameJob& job) {
    return {job.journal ? job.journal->project_root : parent_folder(job.pointcloud), job.pointcloud,
            job.preview, job.lsdx_path};
}

struct StartRefusal {
    RefusalReason reason = RefusalReason::none;
    std::string message;
};

// Why the job may not start, none when it may. The folders are opened here, once: every step
// of the run goes through them. The snapshot taken here is the one the run goes by.
std::optional<StartRefusal> refusal(const ProjectRenameJob& job, FolderSnapshot& snapshot,
                                    std::optional<RunFolders>& folders) {
    // Opened beneath the root, so a piece leading out of it (swapped in since the analysis too)
    // is refused here with the analysis's message, without resolving each piece once more.
    try {
        folders.emplace(open_run_folders(folder_paths(job)));
        // Checked again at the start, in the root opened: a link planted since the analysis
        // must not steer the run.
        if (job.journal) {
            if (std::optional<std::string> own = own_file_link_in(folders->root)) {
                return StartRefusal{RefusalReason::link, std::move(*own)};
            }
        }
    } catch (const Error& error) {
        return StartRefusal{RefusalReason::link, error.what()};
    }
    snapshot.take(folders->pointcloud);
    if (folders->previews) {
        snapshot.take(*folders->previews);
    }
    if (job.journal) {
        if (std::optional<std::string> journal = journal_refusal(folders->root)) {
            return StartRefusal{RefusalReason::journal_left, std::move(*journal)};
        }
    }
    const std::vector<std::string> leftovers = leftover_temp_files(job, snapshot);
    std::string conflicts =
        leftovers.empty() ? conflict_message(job, snapshot, *folders) : leftover_message(leftovers);
    if (conflicts.empty()) {
        return std::nullopt;
    }
    return StartRefusal{RefusalReason::name_conflict, std::move(conflicts)};
}

ProjectRenameResult refused(RefusalReason reason, std::string message,
                            std::string backup_path = {}) {
    return {{RunEnd::refused, reason, std::move(message)}, std::move(backup_path), {}, {}, {}};
}

ProjectRenameResult roll_back(std::string_view failure, StepExecutor& executor,
                              const StepList& steps, std::string backup_path,
                              const JournalRecorder* journal) {
    try {
        executor.put_back();
    } catch (const std::exception& undo_error) {
        std::string message = std::string(failure) + "\n" + undo_error.what();
        if (journal != nullptr) {
            message += "\n" + journal_left_text(journal->path());
        }
        return {{RunEnd::incomplete, RefusalReason::none, std::move(message)},
                std::move(backup_path),
                displaced_files(steps),
                {},
                {}};
    }
    return {{RunEnd::rolled_back, RefusalReason::none,
             std::string(failure) + "\nAlle Dateien tragen wieder ihre alten Namen."},
            std::move(backup_path),
            {},
            {},
            {}};
}

// The run has ended consistently with every file back: its journal goes. A journal that cannot
// be removed leaves a consistent project behind, which the next analysis offers to recover.
void end_journal_after_rollback(std::optional<JournalRecorder>& journal,
                                ProjectRenameResult& result, RunLog& log) {
    if (!journal) {
        return;
    }
    try {
        journal->end_after_rollback();
    } catch (const std::exception& error) {
        log.error(std::string("Laufjournal konnte nicht entfernt werden: ") + error.what());
        result.message += "\n" + journal_left_text(journal->path());
    }
}

// Passes every step on and stops the run before a rename (not before an undo) when the front
// asks it to; the rename is then never made, and the rollback takes back those before it.
class CancellableSteps final : public StepRecorder {
  public:
    CancellableSteps(StepRecorder* next, const CancelRequest* cancel)
        : next_(next), cancel_(cancel) {}

    void reserve(std::size_t steps) override {
        if (next_ != nullptr) {
            next_->reserve(steps);
        }
    }
    void intend(const FileStep& step) override {
        if (step.kind == FileStep::Kind::rename) {
            stop_here_if_requested(cancel_);
        }
        if (next_ != nullptr) {
            next_->intend(step);
        }
    }
    void result(bool succeeded) noexcept override {
        if (next_ != nullptr) {
            next_->result(succeeded);
        }
    }

  private:
    StepRecorder* next_;
    const CancelRequest* cancel_;
};

bool is_cancel(const std::exception& error) {
    return dynamic_cast<const RunCancelled*>(&error) != nullptr;
}

ProjectRenameResult carry_out(const ProjectRenameJob& job, RunLog& log,
                              BackupLogForm backup_log_form, StepRecorder* also,
                              FolderSnapshot listed, const CancelRequest* cancel) {
    std::string backup;
    std::optional<LsdxDocument> document;
    std::optional<RunFolders> folders;
    std::optional<JournalRecorder> journal;
    const std::string stamp = temp_stamp();
    // One listing of each folder for the checks, the journal and the renames: what was checked
    // is what is journaled and renamed.
    FolderSnapshot snapshot = std::move(listed);
    try {
        if (std::optional<StartRefusal> refusing = refusal(job, snapshot, folders)) {
            return refused(refusing->reason, std::move(refusing->message));
        }
        if (stop_requested(cancel)) {
            ProjectRenameResult result = refused(RefusalReason::none, RunCancelled().what());
            result.cancelled = true;
            return result;
        }
        // With a journal the backup is synced together with the journal's plan, before the
        // first rename and so long before the LSDX is replaced.
        backup = folders->pointcloud.path_of(
            make_lsdx_backup_at(folders->lsdx_folder(), folders->lsdx_name, folders->pointcloud,
                                base_name(job.lsdx_path), job.file_stamp,
                                job.journal ? CopySync::by_caller : CopySync::now));
        log.info("Backup erstellt: " +
                 (backup_log_form == BackupLogForm::full_path ? backup : base_name(backup)));
        // Parsed before the first rename, so that a malformed LSDX stops the project unchanged.
        document = current_lsdx(job, *folders);
        // Written whole and synced before the first rename, the backup's folder entry too.
        if (job.journal) {
            journal.emplace(job.journal->project_root,
                            project_journal_plan(job, *job.journal, backup, stamp, snapshot), also,
                            std::vector<std::string>{backup}, &*folders);
        }
    } catch (const std::exception& error) {
        return refused(RefusalReason::cannot_start, error.what(), std::move(backup));
    }

    CancellableSteps cancellable(journal ? &*journal : also, cancel);
    StepList steps(&cancellable);
    StepExecutor executor(*folders, &log, steps, &cancellable);
    std::optional<StagedFileAt> lsdx_file;
    std::optional<PendingRunHistory> history;
    const auto failed = [&](std::string_view failure, bool cancelled = false) {
        lsdx_file.reset();
        history.reset();
        ProjectRenameResult result =
            roll_back(failure, executor, steps, backup, journal ? &*journal : nullptr);
        result.cancelled = cancelled;
        // After an incomplete rollback the journal stays: recovery can still put files back.
        if (result.end == RunEnd::rolled_back) {
            end_journal_after_rollback(journal, result, log);
        }
        return result;
    };
    try {
        // Both lists were checked for conflicts by the refusal above.
        safe_rename(job.lsd_renames, lsd_type, executor, ConflictCheck::done_by_caller, stamp,
                    &snapshot);
        safe_rename(job.png_renames, png_type, executor, ConflictCheck::done_by_caller, stamp,
                    &snapshot);
        stop_here_if_requested(cancel);
        rewrite_lsdx_names(*document, job.params, log);
        const std::string bytes = serialize_lsdx(*document);
        lsdx_file.emplace(folders->lsdx_folder(), folders->lsdx_name, bytes);
        // Written beside the save, so that one commit of the file system makes both durable;
        // the history keeps the fingerprint of these bytes, so they are not read back.
        if (journal && job.journal->keep_history) {
            history.emplace(folders->root, journal->plan(), fingerprint_of(bytes));
        }
        lsdx_file->sync();
        if (history) {
            history->sync();
        }
    } catch (const std::exception& error) {
        return failed(error.what(), is_cancel(error));
    }
    RunCommit commit;
    commit.project_root = job.journal ? job.journal->project_root : std::string();
    commit.root_folder = job.journal ? &folders->root : nullptr;
    commit.lsdx_at = &*lsdx_file;
    commit.changed.add_open(folders->lsdx_folder());
    commit.history = history ? &*history : nullptr;
    if (journal) {
        journal->add_renamed_folders(commit.changed);
        commit.journal = &journal->writer();
        commit.marks = {JournalMark::renames_done, JournalMark::lsdx_saved};
    }
    commit.saved_line = "LSDX-Datei erfolgreich aktualisiert";
    CommitResult committed = commit_run(commit, log);
    if (!committed.saved()) {
        return failed(committed.failure);
    }
    // Once the LSDX is saved, nothing may undo the renames.
    const RunEnd outcome =
        committed.stopped_at == CommitStep::none ? RunEnd::done : RunEnd::commit_incomplete;
    std::string message = commit_failure_text(committed);
    return {{outcome, RefusalReason::none, std::move(message)},
            std::move(backup),
            {},
            std::move(committed),
            {}};
}

}  // namespace

std::size_t plan_size(const ProjectRenameJob& job) {
    return 2 + job.lsd_renames.size() + job.png_renames.size();
}

std::vector<std::string> leftover_temp_files(const ProjectRenameJob& job,
                                             FolderSnapshot& snapshot) {
    std::vector<std::string> files = find_leftover_temp_names(job.pointcloud, "lsd", snapshot);
    if (job.preview) {
        for (std::string& file : find_leftover_temp_names(*job.preview, "png", snapshot)) {
            files.push_back(std::move(file));
        }
    }
    return files;
}

ProjectRenameResult carry_out_project_rename(const ProjectRenameJob& job, RunLog& log,
                                             BackupLogForm backup_log_form, StepRecorder* also,
                                             FolderSnapshot listed, const CancelRequest* cancel) {
    ProjectRenameResult result =
        carry_out(job, log, backup_log_form, also, std::move(listed), cancel);
    result.log_failure = log.write_failure();
    return result;
}

}  // namespace trelvane
