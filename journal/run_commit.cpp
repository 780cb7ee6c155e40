#include "journal/run_commit.h"

#include <exception>

#include "project/errors.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr const char* root_sync_failure = "Projektordner kann nicht synchronisiert werden";

CommitResult stopped(CommitResult result, CommitStep step, std::string failure, RunLog& log,
                     bool history_pending = false) {
    result.stopped_at = step;
    // Stopped before the history's step: recovery finishes or rolls back a run without one.
    if (history_pending) {
        result.history_kept = false;
    }
    result.failure = std::move(failure);
    // A save that failed is the run's failure, which its rollback reports.
    if (step != CommitStep::lsdx_save) {
        log.error("Abschluss des Laufs unvollständig: " + result.failure);
    }
    return result;
}

void lose_history(CommitResult& result, std::string failure, const std::string& root, RunLog& log) {
    result.history_kept = false;
    result.history_failure = std::move(failure);
    report_lost_history(root, result.history_failure, log);
}

std::string root_sync_error(const std::string& root, int err) {
    return std::string(root_sync_failure) + ": " + root + " (" + errno_text(err) + ")";
}

int sync_root_or_errno(const RunCommit& commit) {
    return commit.root_folder != nullptr ? sync_folder_or_errno(*commit.root_folder)
                                         : sync_folder_entries_or_errno(commit.project_root);
}

void commit_lsdx(RunCommit& commit) {
    if (commit.lsdx_at != nullptr) {
        commit.lsdx_at->commit();
        return;
    }
    commit.lsdx->commit();
    commit.changed.add(commit.lsdx->target());
}

}  // namespace

CommitResult commit_run(RunCommit& commit, RunLog& log) noexcept {
    CommitResult result;
    const std::string& root = commit.project_root;
    try {
        if (commit.journal != nullptr) {
            result.journal_path = commit.journal->path();
            result.journal_left = true;
        }
        try {
            commit_lsdx(commit);
        } catch (const std::exception& error) {
            return stopped(std::move(result), CommitStep::lsdx_save, error.what(), log);
        }
        if (!commit.saved_line.empty()) {
            log.info(commit.saved_line);
        }
        try {
            commit.changed.sync();
        } catch (const std::exception& error) {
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
                commit.settle();
            } catch (const std::exception& error) {
                return stopped(std::move(result), CommitStep::settle, error.what(), log,
                               commit.history != nullptr);
            }
        }
        if (commit.history != nullptr || commit.forget_history) {
            if (commit.history != nullptr) {
                if (std::string failure = commit.history->commit(); !failure.empty()) {
                    lose_history(result, std::move(failure), root, log);
                }
            } else {
                try {
                    if (commit.root_folder != nullptr) {
                        forget_last_finished_run(*commit.root_folder);
                    } else {
                        forget_last_finished_run(root);
                    }
                } catch (const std::exception& error) {
                    result.history_kept = false;
                    result.history_failure = error.what();
                    log.error(result.history_failure);
                }
            }
            if (const int err = sync_root_or_errno(commit); err != 0) {
                return stopped(std::move(result), CommitStep::history_sync,
                               root_sync_error(root, err), log);
            }
        }
        if (commit.journal == nullptr) {
            return result;
        }
        try {
            commit.journal->remove_entry();
        } catch (const std::exception& error) {
            return stopped(std::move(result), CommitStep::journal_removal, error.what(), log);
        }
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
