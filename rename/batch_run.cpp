/*
 * Runs a renaming over a list of project records one after another, keeping one summary log for
 * the run and a separate log in each project. The loop hands each record to a per-project step
 * that first looks for a leftover journal, then renames the project and sorts the outcome into the
 * counters of one shared result. Those counters feed the summary lines and the closing text, so
 * each project must land in exactly one of them. The observer's callbacks are optional and are
 * tested before each call. A stop is noticed between projects or reported back by the project in
 * work, and either way it ends the loop.
 */
#include "rename/batch_run.h"

#include <exception>
#include <optional>

#include "journal/journal_refusal.h"
#include "journal/own_files.h"
#include "project/cleanup_list.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/name_text.h"
#include "project/run_log.h"
#include "project/time_stamps.h"
#include "rename/batch_texts.h"
#include "rename/project_plan.h"

namespace trelvane {

namespace {

// "[{clock stamp}] {message}", appended piece by piece (g++ 12 sees a false overlap in the
// chain of operator+ in release builds).
std::string view_line(std::string_view message) {
    // The clock is read here, when the line reaches the view, because the listener receives only
    // the level and the message.
    std::string line = "[";
    line += clock_stamp();
    line += "] ";
    line += message;
    return line;
}

// Shows every line of the batch summary log in the log view while the run lasts; the log is a
// named one that outlives the run, so the listener goes with the run.
class ViewLines {
  public:
    // Without an on_line callback no listener is set. The lambda holds the observer by reference,
    // so the observer must outlive this object.
    ViewLines(RunLog& log, const RunObserver& observer) : log_(log) {
        if (observer.on_line) {
            log_.set_line_listener([&observer](LogLevel, std::string_view message) {
                observer.on_line(view_line(message));
            });
        }
    }
    // Clearing is needed because the log would otherwise keep calling a lambda whose observer may
    // be gone.
    ~ViewLines() { log_.set_line_listener({}); }
    // A copy would clear the listener in its own destructor and silence the view while the
    // original still lives.
    ViewLines(const ViewLines&) = delete;
    ViewLines& operator=(const ViewLines&) = delete;

  private:
    RunLog& log_;
};

void report_progress(const RunObserver& observer, std::size_t done, std::size_t total,
                     std::string_view label) {
    if (observer.on_progress) {
        observer.on_progress(RunProgress{done, total, std::string(label)});
    }
}

void report_started(const RunObserver& observer, std::size_t position) {
    if (observer.on_item_started) {
        observer.on_item_started(position);
    }
}

// Also called for an interrupted project, which never got a started call, so an observer must not
// rely on the two coming in pairs.
void report_finished(const RunObserver& observer, std::size_t position, RecordStatus status) {
    if (observer.on_item_finished) {
        observer.on_item_finished(position, status);
    }
}

// The order matters: the checks that can refuse come before the log is opened, planning comes
// before the first rename, and the log stays open until the result is returned. Exceptions pass
// through to process_single_project, which turns them into a result.
ProjectRenameResult rename_project(const ProjectRecord& record,
                                   const std::vector<std::string>& cleanup_strings,
                                   const CancelRequest* cancel) {
    // Refused before its log is opened: the project is left exactly as it was.
    if (!lsdx_can_hold_name(record.name)) {
        return {{RunEnd::refused, RefusalReason::unusable_name,
                 unusable_project_name_message(record.name)},
                {},
                {},
                {},
                {}};
    }
    const ProjectFolders folders{record.path, record.pointcloud, record.lsdx,
                                 find_preview_folder(record.pointcloud)};
    // Before its log is opened: a project whose pieces are links out of it is left untouched.
    if (std::optional<std::string> link =
            project_link_refusal(record.path, record.pointcloud, folders.preview, record.lsdx)) {
        return {{RunEnd::refused, RefusalReason::link, std::move(*link)}, {}, {}, {}, {}};
    }
    const ScopedRunLog project_log = open_project_log(record.path, record.name);
    RunLog& log = project_log.log();
    log.info("Batch-Verarbeitung gestartet für: " + record.path);
    // Used for the log lines only; the plan below is given the cleanup strings themselves.
    const CleanedName cleaned = clean_cluster_name(record.name, cleanup_strings);
    log.info("Clustername: " + record.name + " → " + cleaned.cluster_name);
    log.info("Scan-Namen-Präfix: " + record.name);
    if (!cleaned.removed_strings.empty()) {
        log.info("Entfernte Strings: " + join_strings(cleaned.removed_strings, ", "));
    }
    // Planned and carried out at once, so the run goes by the plan's listing of the folders.
    FolderSnapshot listed;
    ProjectRenameJob job = plan_project_rename(folders, cleanup_strings, file_stamp(),
                                               RenameOrder::by_scan_number, listed);
    // Must be set before the job is carried out, since JournalSettings starts out as a
    // single-project run.
    job.journal->kind = RunKind::batch_project;
    // The listing is moved in and must not be read after this call.
    ProjectRenameResult result = carry_out_project_rename(job, log, BackupLogForm::file_name,
                                                          nullptr, std::move(listed), cancel);
    if (result.succeeded()) {
        log.info("Verarbeitung abgeschlossen");
    }
    return result;
}

void log_header(RunLog& log, const std::string& main_folder, std::size_t count,
                const std::string& summary_path) {
    log.info("=== Batch-Verarbeitung gestartet ===");
    log.info("Hauptverzeichnis: " + main_folder);
    log.info("Anzahl Projekte: " + std::to_string(count));
    log.info("Batch-Log: " + summary_path);
    log.info("");
}

// Handles one record and raises exactly one of succeeded, failed and rolled_back. The position
// counts from 0 and is what the observer's item callbacks receive.
void process_in_run(RunLog& log, const ProjectRecord& record, std::size_t position,
                    const std::vector<std::string>& cleanup_strings, const RunObserver& observer,
                    const CancelRequest* cancel, BatchRunResult& result) {
    log.info("--- Projekt: " + record.name + " ---");
    // A project whose last run was interrupted is not touched, not even its log: it counts as
    // failed until it is recovered.
    if (const std::optional<std::string> refusal = journal_refusal(record.path)) {
        log.error("⚠ " + record.name + " nicht verarbeitet: " + *refusal);
        report_finished(observer, position, RecordStatus::interrupted);
        ++result.failed;
        log.info("");
        return;
    }
    report_started(observer, position);
    const ProjectRenameResult processed = process_single_project(record, cleanup_strings, cancel);
    // Plain assignment is enough because run_batch leaves its loop as soon as this turns true, so
    // a later project cannot reset it.
    result.cancelled = processed.cancelled;
    // A stopped project whose files could not all be put back does not count as rolled back; it is
    // passed on to the branches below.
    if (processed.cancelled && processed.end != RunEnd::incomplete) {
        log.info("⊘ " + record.name + " abgebrochen: " + project_failure_text(processed));
        report_finished(observer, position, RecordStatus::cancelled);
        ++result.rolled_back;
    } else if (processed.succeeded()) {
        log.info("✓ " + record.name + " erfolgreich verarbeitet");
        report_finished(observer, position, RecordStatus::succeeded);
        ++result.succeeded;
    } else {
        log.error("✗ Fehler bei " + record.name + ": " + project_failure_text(processed));
        report_finished(observer, position, RecordStatus::failed);
        ++result.failed;
    }
    log.info("");
}

void log_summary(RunLog& log, const BatchRunResult& result) {
    if (result.cancelled) {
        log.info("=== ABGEBROCHEN ===");
        // After a stop the total takes all four counters. With 5 projects and a stop during the
        // third, after two successes, it is 2 + 0 + 1 + 2 = 5.
        log.info("Gesamt: " + std::to_string(result.succeeded + result.failed + result.rolled_back +
                                             result.not_started));
        log.info("Erfolgreich: " + std::to_string(result.succeeded));
        log.info("Fehlgeschlagen: " + std::to_string(result.failed));
        log.info("Zurückgesetzt: " + std::to_string(result.rolled_back));
        log.info("Nicht begonnen: " + std::to_string(result.not_started));
        return;
    }
    log.info("=== ZUSAMMENFASSUNG ===");
    // Without a stop, rolled_back and not_started are both 0, so two counters give the total.
    log.info("Gesamt: " + std::to_string(result.succeeded + result.failed));
    log.info("Erfolgreich: " + std::to_string(result.succeeded));
    log.info("Fehlgeschlagen: " + std::to_string(result.failed));
}

}  // namespace

ProjectRenameResult process_single_project(const ProjectRecord& record,
                                           const std::vector<std::string>& cleanup_strings,
                                           const CancelRequest* cancel) {
    try {
        return rename_project(record, cleanup_strings, cancel);
    } catch (const std::exception& error) {
        // Only opening the log and planning throw, and both come before the first change.
        ProjectRenameResult refused;
        refused.message = error.what();
        return refused;
    }
}

std::string project_failure_text(const ProjectRenameResult& result) {
    // A RunEnd value without a case of its own would reach the text after the switch, which says
    // the project was not fully put back.
    switch (result.end) {
        case RunEnd::done:
        case RunEnd::commit_incomplete:
            // The files stand renamed; the message says what of the commit is missing.
            return result.message;
        case RunEnd::nothing_to_do:
        case RunEnd::refused:
        case RunEnd::rolled_back:
            return result.message + "\nDas Projekt wurde so belassen, wie es war.";
        case RunEnd::incomplete:
            break;
    }
    return result.message +
           "\nDas Projekt konnte nicht ganz zurückgesetzt werden (Dateien unter anderen Namen: " +
           std::to_string(result.displaced.size()) + ").";
}

BatchRunResult run_batch(const std::string& main_folder, const std::vector<ProjectRecord>& projects,
                         const std::vector<std::string>& cleanup_strings,
                         const RunObserver& observer, const CancelRequest* cancel,
                         const std::vector<std::string>& skipped) {
    BatchRunResult result;
    // Declared outside the try block so that the log lives until the function returns; log below
    // is a reference into it.
    std::optional<OpenedLog> summary;
    try {
        summary = setup_batch_logging(main_folder);
    } catch (const std::exception& error) {
        result.start_error = "Das Batch-Log kann im Hauptverzeichnis " + main_folder +
                             " nicht angelegt werden:\n" + error.what() +
                             "\nKein Projekt wurde verändert.";
        return result;
    }
    result.started = true;
    result.summary_log_path = summary->path;
    RunLog& log = *summary->log;
    // Declared after summary and therefore destroyed first, which removes the listener while the
    // log still exists. It also precedes the header, so the view gets those lines too.
    const ViewLines view_lines(log, observer);
    const std::size_t count = projects.size();
    log_header(log, main_folder, count, summary->path);
    for (const std::string& line : skipped) {
        log.info(line);
    }
    if (!skipped.empty()) {
        log.info("");
    }
    // Lives outside the loop because the final progress report needs it. A break skips the
    // increment, so it then still holds the index of the project at which the run stopped.
    std::size_t done = 0;
    for (; done < count; ++done) {
        if (stop_requested(cancel)) {
            result.cancelled = true;
            // The project at this index has not begun and is counted too: with 5 projects and done
            // at 2, 3 were not started.
            result.not_started = count - done;
            break;
        }
        report_progress(observer, done, count,
                        progress_label(done + 1, count, projects[done].name));
        process_in_run(log, projects[done], done, cleanup_strings, observer, cancel, result);
        if (result.cancelled) {
            // The project at this index was already counted by process_in_run, hence one less:
            // with 5 projects and done at 2, 2 remain.
            result.not_started = count - done - 1;
            break;
        }
    }
    // A stop keeps the bar where the project in work began.
    report_progress(
        observer, done, count,
        result.cancelled ? batch_texts::progress_cancelled : batch_texts::progress_done);
    log_summary(log, result);
    return result;
}

std::string batch_confirmation_question(std::size_t count) {
    return "Möchten Sie wirklich " + std::to_string(count) +
           " Projekte verarbeiten?\n\nEin Backup der LSDX-Dateien wird automatisch erstellt.";
}

std::string progress_label(std::size_t position, std::size_t count, std::string_view name) {
    return "Verarbeite " + std::to_string(position) + "/" + std::to_string(count) + ": " +
           std::string(name);
}

// Meant for a run that started. If the summary log could not be opened, the path and the counters
// here are empty, and start_error holds the text to show instead.
std::string batch_done_text(const BatchRunResult& result) {
    if (result.cancelled) {
        return "Abgebrochen!\n\nErfolgreich: " + std::to_string(result.succeeded) +
               "\nFehlgeschlagen: " + std::to_string(result.failed) +
               "\nZurückgesetzt: " + std::to_string(result.rolled_back) +
               "\nNicht begonnen: " + std::to_string(result.not_started) +
               "\n\nDetails siehe: " + result.summary_log_path;
    }
    return "Verarbeitung abgeschlossen!\n\nErfolgreich: " + std::to_string(result.succeeded) +
           "\nFehlgeschlagen: " + std::to_string(result.failed) +
           "\n\nDetails siehe: " + result.summary_log_path;
}

}  // namespace trelvane
