/*
 * Ends a run by walking a fixed chain of steps in which nothing that recovery needs is given up
 * before what replaces it is durable. commit_run drives the chain and carries one CommitResult
 * through it; a failing step passes that result to stopped(), which notes the step and its error.
 * Losing the history is the exception: it is noted in the result and the chain goes on. The
 * helpers work through the root folder the run holds open and fall back to the project path.
 * commit_failure_text later turns the result into the message for the user.
 */
#include "journal/run_commit.h"

#include <exception>

#include "project/errors.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr const char* root_sync_failure = "Projektordner kann nicht synchronisiert werden";

// Takes the result over, adds the step and its error, and hands it back, so that a step can end
// commit_run in one statement. journal_left and journal_path keep what was set earlier, which is
// how the texts know whether a journal still stands.
CommitResult stopped(CommitResult result, CommitStep step, std::string failure, RunLog& log,
                     bool history_pending = false) {
    result.stopped_at = step;
    // Stopped before the history's step: recovery finishes or rolls back a run without one.
    if (history_pending) {
        // history_failure stays empty, so commit_failure_text closes this sentence with a full
        // stop instead of a reason.
        result.history_kept = false;
    }
    result.failure = std::move(failure);
    // A save that failed is the run's failure, which its rollback reports.
    if (step != CommitStep::lsdx_save) {
        log.error("Abschluss des Laufs unvollständig: " + result.failure);
    }
    return result;
}

// stopped_at is left alone, so complete() turns false while saved() stays true and the commit goes
// on to remove the journal.
void lose_history(CommitResult& result, std::string failure, const std::string& root, RunLog& log) {
    result.history_kept = false;
    result.history_failure = std::move(failure);
    report_lost_history(root, result.history_failure, log);
}

std::string root_sync_error(const std::string& root, int err) {
    return std::string(root_sync_failure) + ": " + root + " (" + errno_text(err) + ")";
}

// The root the run holds open, none where it holds none.
const OpenFolder* root_folder_of(const RunCommit& commit) {
    // A root given directly wins over the executor's; with neither, the callers fall back to the
    // path or do nothing.
    if (commit.root_folder != nullptr) {
        return commit.root_folder;
    }
    return commit.steps != nullptr ? &commit.steps->folders().root : nullptr;
}

int sync_root_or_errno(const RunCommit& commit) {
    // The result is 0 on success and an errno otherwise, so that the caller can choose the step to
    // report.
    const OpenFolder* root = root_folder_of(commit);
    return root != nullptr ? sync_folder_or_errno(*root)
                           : sync_folder_entries_or_errno(commit.project_root);
}

void forget_history(const RunCommit& commit) {
    if (const OpenFolder* root = root_folder_of(commit)) {
        forget_last_finished_run(*root);
    } else {
        forget_last_finished_run(commit.project_root);
    }
}

bool changes_history(const RunCommit& commit) {
    // False for a run that neither keeps nor drops a history; commit_run then skips the root sync
    // that belongs to the history.
    return commit.history != nullptr || commit.forget_history ||
           !commit.forget_history_of_backup.empty();
}

// The history a rollback leaves would name renames and copies that no longer stand; one that
// cannot be read is left to the undo, which refuses it.
void forget_rolled_back_history(const RunCommit& commit, RunLog& log) {
    // Read in the root the run holds open (recovery, the one run kind that rolls back, holds
    // its folders): never by the path again.
    const OpenFolder* root = root_folder_of(commit);
    if (root == nullptr) {
        return;
    }
    std::optional<RunHistory> history;
    try {
        history = read_last_finished_run(*root);
    } catch (const std::exception& error) {
        // Only logged: history_kept stays true and the commit goes on to the journal.
        log.error(error.what());
        return;
    }
    if (history && history->backup_path == commit.forget_history_of_backup) {
        forget_history(commit);
        log.info("Verlauf des zurückgerollten Laufs entfernt");
    }
}

void change_history(const RunCommit& commit, CommitResult& result, RunLog& log) {
    const std::string& root = commit.project_root;
    // A history to keep takes precedence over both requests to forget one, and forget_history over
    // forget_history_of_backup.
    if (commit.history != nullptr) {
        // The text returned may stem from an earlier stage or sync of the pending history, which
        // holds its failure back until now.
        if (std::string failure = commit.history->commit(); !failure.empty()) {
            lose_history(result, std::move(failure), root, log);
        }
        return;
    }
    try {
        if (commit.forget_history) {
            forget_history(commit);
        } else {
            forget_rolled_back_history(commit, log);
        }
    } catch (const std::exception& error) {
        // A removal that fails does not stop the commit; this flag alone makes complete() false.
        result.history_kept = false;
        result.history_failure = error.what();
        log.error(result.history_failure);
    }
}

void commit_lsdx(RunCommit& commit) {
    if (commit.lsdx_at != nullptr) {
        commit.lsdx_at->commit();
        return;
    }
    commit.lsdx->commit();
    // Added once the new name stands, so that the changed.sync() that follows in commit_run makes
    // this name durable together with the renames.
    commit.changed.add(commit.lsdx->target());
}

void remove_journal(const RunCommit& commit) {
    if (commit.journal != nullptr) {
        commit.journal->remove_entry();
        return;
    }
    const OpenFolder* root = root_folder_of(commit);
    // Removed by its bare name where the root is open; journal_found then serves only the error
    // text.
    const int err = root != nullptr ? remove_at_or_errno(*root, journal_file_name)
                                    : remove_file_or_errno(commit.journal_found);
    if (err != 0) {
        throw_file_error("Laufjournal kann nicht entfernt werden", commit.journal_found, err);
    }
}

}  // namespace

CommitResult commit_run(RunCommit& commit, RunLog& log) noexcept {
    CommitResult result;
    const std::string& root = commit.project_root;
    try {
        if (commit.journal != nullptr || !commit.journal_found.empty()) {
            result.journal_path =
                commit.journal != nullptr ? commit.journal->path() : commit.journal_found;
            // Set before the first step, so that an early return reports the journal as standing;
            // only a successful remove_journal clears it.
            result.journal_left = true;
        }
        if (commit.lsdx != nullptr || commit.lsdx_at != nullptr) {
            try {
                commit_lsdx(commit);
            } catch (const std::exception& error) {
                return stopped(std::move(result), CommitStep::lsdx_save, error.what(), log);
            }
            if (!commit.saved_line.empty()) {
                log.info(commit.saved_line);
            }
        }
        try {
            // Must come before the history and the journal's removal: if the journal went first, a
            // crash could lose renames with no record left to recover from.
            commit.changed.sync();
            if (commit.steps != nullptr) {
                commit.steps->sync_changed_and_lsdx();
            }
        } catch (const std::exception& error) {
            // Only a history waiting to be kept counts as lost here. With a request to forget one,
            // the old history has not been touched yet.
            return stopped(std::move(result), CommitStep::changes_sync, error.what(), log,
                           commit.history != nullptr);
        }
        try {
            for (const JournalMark mark : commit.marks) {
                // Not synced: recovery decides from the disk, never from a mark, so a mark
                // that cannot be written costs nothing.
                if (commit.journal != nullptr) {
                    commit.journal->mark(mark, JournalWriter::Sync::not_needed);
                }
            }
        } catch (const std::exception& error) {
            log.error(error.what());
        }
        if (commit.settle) {
            try {
                // Comes after the sync because deleted copies cannot be brought back: the restored
                // LSDX, which no longer names them, has to be durable first.
                commit.settle();
            } catch (const std::exception& error) {
                return stopped(std::move(result), CommitStep::settle, error.what(), log,
                               commit.history != nullptr);
            }
        }
        if (changes_history(commit)) {
            change_history(commit, result, log);
            // Needed even when change_history noted a loss, since an older history may have been
            // removed. The journal may go only once the root's new state is durable.
            if (const int err = sync_root_or_errno(commit); err != 0) {
                return stopped(std::move(result), CommitStep::history_sync,
                               root_sync_error(root, err), log);
            }
        }
        // Without a journal there is no removal to make durable, so the run ends here.
        if (!result.journal_left) {
            return result;
        }
        try {
            remove_journal(commit);
        } catch (const std::exception& error) {
            return stopped(std::move(result), CommitStep::journal_removal, error.what(), log);
        }
        // Cleared before the sync, because the name is already gone even if its removal is not yet
        // durable. The text for removal_sync therefore brings its own hint for a journal that
        // reappears.
        result.journal_left = false;
        if (const int err = sync_root_or_errno(commit); err != 0) {
            return stopped(std::move(result), CommitStep::removal_sync, root_sync_error(root, err),
                           log);
        }
    } catch (const std::exception& error) {
        return stopped(std::move(result), CommitStep::changes_sync, error.what(), log);
    }
    return result;
}

std::string journal_left_text(const std::string& journal_path) {
    return "Das Laufjournal bleibt im Projekt: " + journal_path +
           "\nStellen Sie den Lauf wieder her (Zurückrollen oder Abschließen), mit \"trelvane-cli "
           "recover\" oder über die Wiederherstellungsfrage beim nächsten Öffnen des Projekts.";
}

// Joins up to three parts, with a line break only where text precedes: the step that failed, the
// journal left behind, the lost history. A commit that ran to its end but lost its history to
// error X yields the last part alone, ending in ": X".
std::string commit_failure_text(const CommitResult& result) {
    std::string text;
    switch (result.stopped_at) {
        case CommitStep::none:
            break;
        case CommitStep::lsdx_save:
            text = "Die LSDX-Datei konnte nicht gespeichert werden: " + result.failure;
            break;
        case CommitStep::settle:
            text = "Die LSDX-Datei ist wiederhergestellt, doch nicht alle Kopien sind entfernt: " +
                   result.failure;
            break;
        case CommitStep::changes_sync:
        case CommitStep::history_sync:
        case CommitStep::journal_removal:
            text =
                "Die Änderungen sind ausgeführt, doch der Abschluss des Laufs ist "
                "unvollständig: " +
                result.failure;
            break;
        case CommitStep::removal_sync:
            text =
                "Die Änderungen sind ausgeführt, doch das Entfernen des Laufjournals ist nicht "
                "dauerhaft gesichert: " +
                result.failure +
                "\nErscheint das Laufjournal nach einem Absturz wieder, stellen Sie den Lauf mit "
                "\"trelvane-cli recover\" wieder her.";
            break;
    }
    if (result.journal_left) {
        text += (text.empty() ? "" : "\n") + journal_left_text(result.journal_path);
    }
    if (!result.history_kept) {
        text += std::string(text.empty() ? "" : "\n") +
                "Der Verlauf des Laufs konnte nicht gespeichert werden; der Lauf kann nicht "
                "rückgängig gemacht werden" +
                (result.history_failure.empty() ? "." : ": " + result.history_failure);
    }
    return text;
}

}  // namespace trelvane
