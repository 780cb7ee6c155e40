#include "rename/batch_run.h"

#include <exception>
#include <optional>

#include "project/cleanup_list.h"
#include "project/discovery.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/time_stamps.h"
#include "rename/batch_texts.h"
#include "rename/project_rename.h"
#include "rename/safe_rename.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

// The run-level lines: each goes to the log view and to the batch summary log.
class BatchLog {
  public:
    BatchLog(RunLog& summary, const BatchRunObserver& observer)
        : summary_(summary), observer_(observer) {}

    void info(std::string_view message) { write(LogLevel::info, message); }
    void error(std::string_view message) { write(LogLevel::error, message); }

  private:
    void write(LogLevel level, std::string_view message) {
        if (observer_.on_view_line) {
            observer_.on_view_line("[" + clock_stamp() + "] " + std::string(message));
        }
        summary_.write(level, message);
    }

    RunLog& summary_;
    const BatchRunObserver& observer_;
};

void report_progress(const BatchRunObserver& observer, double percent, const std::string& label) {
    if (observer.on_progress) {
        observer.on_progress(percent, label);
    }
}

void report_status(const BatchRunObserver& observer, std::size_t position, BatchStatus status) {
    if (observer.on_status) {
        observer.on_status(position, status);
    }
}

ProjectRenameJob batch_job(const ProjectRecord& record, const CleanedName& cleaned) {
    const std::string& prefix = record.name;
    const std::optional<std::string> preview = find_preview_folder(record.pointcloud);
    const FileMapping lsd = get_file_mapping(get_files(record.pointcloud, ".lsd"), "lsd", prefix);
    const FileMapping png = preview ? get_file_mapping(get_files(preview, ".png"), "png", prefix)
                                    : FileMapping{{}, lsd.width};
    ProjectRenameJob job;
    job.lsdx_path = record.lsdx;
    job.file_stamp = file_stamp();
    job.lsd_renames = renames_in_folder(record.pointcloud, lsd);
    if (preview) {
        job.png_renames = renames_in_folder(*preview, png);
    }
    job.params = {cleaned.cluster_name, prefix, cleaned.removed_strings, lsd.width, png.width};
    return job;
}

void process_project(const ProjectRecord& record, const std::vector<std::string>& cleanup_strings) {
    RunLog& log = *open_project_log(record.path, record.name).log;
    log.info("Batch-Verarbeitung gestartet für: " + record.path);
    const CleanedName cleaned = clean_cluster_name(record.name, cleanup_strings);
    log.info("Clustername: " + record.name + " → " + cleaned.cluster_name);
    log.info("Scan-Namen-Präfix: " + record.name);
    if (!cleaned.removed_strings.empty()) {
        log.info("Entfernte Strings: " + join_strings(cleaned.removed_strings, ", "));
    }
    carry_out_project_rename(batch_job(record, cleaned), log, BackupLogForm::file_name);
    log.info("Verarbeitung abgeschlossen");
}

void log_header(BatchLog& log, const std::string& main_folder, std::size_t count,
                const std::string& summary_path) {
    log.info("=== Batch-Verarbeitung gestartet ===");
    log.info("Hauptverzeichnis: " + main_folder);
    log.info("Anzahl Projekte: " + std::to_string(count));
    log.info("Batch-Log: " + summary_path);
    log.info("");
}

void log_summary(BatchLog& log, const BatchRunResult& result) {
    log.info("=== ZUSAMMENFASSUNG ===");
    log.info("Gesamt: " + std::to_string(result.succeeded + result.failed));
    log.info("Erfolgreich: " + std::to_string(result.succeeded));
    log.info("Fehlgeschlagen: " + std::to_string(result.failed));
}

}  // namespace

std::string_view status_text(BatchStatus status) {
    switch (status) {
        case BatchStatus::pending:
            return batch_texts::status_pending;
        case BatchStatus::processing:
            return batch_texts::status_processing;
        case BatchStatus::succeeded:
            return batch_texts::status_succeeded;
        case BatchStatus::failed:
            break;
    }
    return batch_texts::status_failed;
}

ProjectProcessing process_single_project(const ProjectRecord& record,
                                         const std::vector<std::string>& cleanup_strings) {
    try {
        process_project(record, cleanup_strings);
        return {true, {}};
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
}

BatchRunResult run_batch(const std::string& main_folder, const std::vector<ProjectRecord>& projects,
                         const std::vector<std::string>& cleanup_strings,
                         const BatchRunObserver& observer) {
    BatchRunResult result;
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
    BatchLog log(*summary->log, observer);
    const std::size_t count = projects.size();
    log_header(log, main_folder, count, summary->path);

    for (std::size_t i = 0; i < count; ++i) {
        const ProjectRecord& record = projects[i];
        report_progress(observer, static_cast<double>(i) / static_cast<double>(count) * 100.0,
                        progress_label(i + 1, count, record.name));
        report_status(observer, i, BatchStatus::processing);
        log.info("--- Projekt: " + record.name + " ---");
        const ProjectProcessing processed = process_single_project(record, cleanup_strings);
        if (processed.succeeded) {
            report_status(observer, i, BatchStatus::succeeded);
            log.info("✓ " + record.name + " erfolgreich verarbeitet");
            ++result.succeeded;
        } else {
            report_status(observer, i, BatchStatus::failed);
            log.error("✗ Fehler bei " + record.name + ": " + processed.error);
            ++result.failed;
        }
        log.info("");
    }
    report_progress(observer, 100.0, std::string(batch_texts::progress_done));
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

std::string batch_done_text(const BatchRunResult& result) {
    return "Verarbeitung abgeschlossen!\n\nErfolgreich: " + std::to_string(result.succeeded) +
           "\nFehlgeschlagen: " + std::to_string(result.failed) +
           "\n\nDetails siehe: " + result.summary_log_path;
}

}  // namespace trelvane
