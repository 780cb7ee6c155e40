/*
 * Turns one project folder into a rename plan with the texts shown for it, and later carries such
 * a plan out. An analysis first locates the folders and may refuse them, then opens the project
 * log, and then lets plan_project fill in the result; errors from the last two stages end in
 * fail_analysis. The job stored in the analysis is what execute_single_project_plan takes, and its
 * result feeds both the end text and the decision whether the plan may be offered again. The log
 * has to be open before planning, because the closing lines are written through the analysis.
 */
#include "rename/single_project.h"

#include <exception>
#include <optional>

#include "journal/own_files.h"
#include "project/cleanup_list.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/name_text.h"
#include "project/paths.h"
#include "project/time_stamps.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "rename/safe_rename.h"
#include "rename/scan_numbering.h"
#include "rename/single_project_preview.h"
#include "rename/single_project_texts.h"

namespace trelvane {

namespace {

// Both the closing log line and the status text of a successful analysis.
std::string analysis_done_text(std::size_t plan_size) {
    return "Analyse abgeschlossen: " + std::to_string(plan_size) + " Änderungen geplant";
}

// Reduces the full paths to bare file names for the preview, pair by pair, so the plan's order is
// kept.
std::vector<FileRename> file_names(const std::vector<Rename>& renames) {
    std::vector<FileRename> names;
    names.reserve(renames.size());
    for (const Rename& rename : renames) {
        names.push_back({base_name(rename.source), base_name(rename.target)});
    }
    return names;
}

// The renames that would replace a file, shown before the user confirms; the execution refuses
// them anyway.
std::vector<std::string> plan_conflicts(const ProjectRenameJob& job, FolderSnapshot& snapshot) {
    // Each list is checked by itself against the shared snapshot; the LSD conflicts come first,
    // then the PNG ones.
    std::vector<std::string> conflicts = find_rename_conflicts(job.lsd_renames, snapshot);
    for (std::string& conflict : find_rename_conflicts(job.png_renames, snapshot)) {
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

// Called as the last step of plan_project, so an analysis that threw earlier has no "Analyse
// abgeschlossen" line in its log. The line about removed strings is left out when the cleaning
// removed nothing.
void log_closing_lines(RunLog& log, const ProjectPreviewFacts& facts) {
    log.info(analysis_done_text(facts.plan_size));
    log.info(cluster_name_line(facts.root_name, facts.cleaned.cluster_name));
    log.info("Scan-Namen-Präfix: " + facts.root_name);
    if (!facts.cleaned.removed_strings.empty()) {
        log.info("Entfernte Strings: " + join_strings(facts.cleaned.removed_strings, ", "));
    }
}

// The point-cloud folder and the LSDX file, found before the project log is opened: a folder
// that is no project gets no "renamer.log".
struct LocatedProject {
    // The LSDX file is searched inside this folder, so without it lsdx is empty too.
    std::optional<std::string> pointcloud;
    std::optional<std::string> lsdx;
};

LocatedProject locate_project(const std::string& root_dir) {
    LocatedProject located;
    located.pointcloud = find_pointcloud_folder(root_dir);
    if (located.pointcloud) {
        located.lsdx = find_lsdx_file(*located.pointcloud);
    }
    return located;
}

// Why a located folder is refused before anything is written, none when it may be analysed.
std::optional<AnalysisOutcome> refusal_of(const LocatedProject& located,
                                          const std::string& root_dir, std::string& error) {
    // The order decides which outcome is reported when several apply. The two missing cases leave
    // error untouched, since analysis_status_text has a text of its own for each.
    if (!located.pointcloud) {
        return AnalysisOutcome::no_pointcloud;
    }
    if (!located.lsdx) {
        return AnalysisOutcome::no_lsdx;
    }
    // The folder name becomes the scan prefix and so part of the names written to the LSDX, which
    // is why it is checked before any planning.
    if (const std::string root_name = base_name(root_dir); !lsdx_can_hold_name(root_name)) {
        error = unusable_project_name_message(root_name);
        return AnalysisOutcome::refused;
    }
    return std::nullopt;
}

// Steps after the log is open; throws on any failure.
void plan_project(const std::string& root_dir, const LocatedProject& located,
                  const std::vector<std::string>& cleanup_strings, std::ostream& out,
                  SingleProjectAnalysis& analysis) {
    // Both values must be present: callers get here only after refusal_of returned none, and
    // dereferencing an empty optional is undefined.
    const std::string& pointcloud = *located.pointcloud;
    const std::string& lsdx = *located.lsdx;
    const ProjectFolders folders{root_dir, pointcloud, lsdx, find_preview_folder(pointcloud)};
    // Before the plan lists the folders and the LSDX is read: a link out is never followed.
    if (std::optional<std::string> link =
            project_link_refusal(root_dir, pointcloud, folders.preview, lsdx)) {
        throw Error(*link);
    }

    ProjectPreviewFacts facts;
    facts.root_name = base_name(root_dir);
    facts.cleaned = clean_cluster_name(facts.root_name, cleanup_strings);
    facts.pointcloud_name = base_name(pointcloud);
    facts.lsdx_name = base_name(lsdx);
    facts.has_preview_folder = folders.preview.has_value();
    // Set before the steps below that can throw. fail_analysis does not clear it, so a failed
    // analysis can still show what was located.
    analysis.info_text = single_project_info_text(facts);

    // The plan and the preview's checks share one listing of each folder.
    FolderSnapshot snapshot;
    // The stamp is taken once and kept in the job; the backup name shown further down is built
    // from that same stamp.
    ProjectRenameJob job = plan_project_rename(folders, cleanup_strings, file_stamp(),
                                               RenameOrder::by_old_name, snapshot);
    facts.lsd_renames = file_names(job.lsd_renames);
    facts.png_renames = file_names(job.png_renames);
    // Kept in the job: the execution parses again only when the file has changed since.
    job.analyzed_lsdx = read_lsdx_for_scan_names(lsdx, out);
    // A document that could not be read does not end the analysis: the reader has put its line on
    // out, and the preview gets no scan names. The width is that of the LSD files, so the names
    // agree: with prefix P and width 2, scan 7 becomes "P_07" beside "P_07.lsd".
    if (job.analyzed_lsdx) {
        facts.scan_names = scan_name_mappings(job.analyzed_lsdx->document, job.params.lsd_width,
                                              job.params.scan_prefix);
    }
    facts.backup_name = base_name(lsdx_backup_path(lsdx, job.file_stamp));
    facts.leftover_temp_files = leftover_temp_files(job, snapshot);
    facts.conflicts = plan_conflicts(job, snapshot);
    facts.plan_size = plan_size(job);
    facts.log_path = analysis.log_path;
    analysis.preview_text = single_project_preview_text(facts);
    // Moved only now, because the facts above are still read from the job. Should a later line
    // throw, fail_analysis drops the job and the preview text again.
    analysis.job = std::move(job);
    analysis.outcome = AnalysisOutcome::planned;
    log_closing_lines(*analysis.log, facts);
}

// Needs analysis.log to be set. The job and preview text are dropped so that no half-made plan can
// be carried out; the information text and log path stay.
void fail_analysis(SingleProjectAnalysis& analysis, const std::string& error) {
    analysis.outcome = AnalysisOutcome::failed;
    analysis.error = error;
    analysis.job.reset();
    analysis.preview_text.clear();
    analysis.log->error("Analysefehler: " + error);
}

}  // namespace

bool is_existing_folder_entry(const std::string& entry) {
    return !entry.empty() && is_folder(entry);
}

SingleProjectAnalysis analyze_single_project(const std::string& given_root,
                                             const std::vector<std::string>& cleanup_strings,
                                             std::ostream& out) {
    const std::string root_dir = folder_with_own_name(given_root);
    SingleProjectAnalysis analysis;
    // A listing that fails here fails again below, where its error reaches the project log.
    std::optional<LocatedProject> located;
    try {
        located = locate_project(root_dir);
        if (const std::optional<AnalysisOutcome> refused =
                refusal_of(*located, root_dir, analysis.error)) {
            // The log pointer is still null on this return, so a caller has to test it before use.
            analysis.outcome = *refused;
            return analysis;
        }
    } catch (const std::exception&) {
        // Matters when refusal_of threw after located was filled: without the reset, the block
        // below would skip the refusal checks and go straight to planning.
        located.reset();
    }
    try {
        OpenedLog opened = setup_logging(root_dir);
        analysis.log = opened.log;
        analysis.log_path = std::move(opened.path);
    } catch (const std::exception& error) {
        // The log is left without a sink, so the ERROR line reaches standard error.
        analysis.log = &run_log(std::string(renamer_log_name));
        fail_analysis(analysis, error.what());
        return analysis;
    }
    try {
        analysis.log->info("Analyse gestartet für: " + root_dir);
        // Second attempt, now with the log open, so a repeated error is logged by fail_analysis.
        // If it succeeds this time, the refusal checks have to run here, and a refusal then comes
        // with a log.
        if (!located) {
            located = locate_project(root_dir);
            if (const std::optional<AnalysisOutcome> refused =
                    refusal_of(*located, root_dir, analysis.error)) {
                analysis.outcome = *refused;
                return analysis;
            }
        }
        plan_project(root_dir, *located, cleanup_strings, out, analysis);
    } catch (const std::exception& error) {
        fail_analysis(analysis, error.what());
    }
    return analysis;
}

std::string analysis_status_text(const SingleProjectAnalysis& analysis) {
    switch (analysis.outcome) {
        case AnalysisOutcome::planned:
            return analysis_done_text(analysis.job ? plan_size(*analysis.job) : 0);
        case AnalysisOutcome::no_pointcloud:
            return std::string(texts::status_no_pointcloud);
        case AnalysisOutcome::no_lsdx:
            return std::string(texts::status_no_lsdx);
        // These two share the general text below; the particular reason is in analysis.error.
        case AnalysisOutcome::refused:
        case AnalysisOutcome::failed:
            break;
    }
    return std::string(texts::status_analysis_failed);
}

std::string confirmation_question(std::size_t plan_size) {
    return "Möchten Sie wirklich " + std::to_string(plan_size) +
           " Änderungen ausführen?\n\nEin Backup der LSDX-Datei wird automatisch erstellt.";
}

ProjectRenameResult execute_single_project_plan(const ProjectRenameJob& job, RunLog& log,
                                                const CancelRequest* cancel) {
    log.info("Starte Ausführung der Änderungen");
    ProjectRenameResult result =
        carry_out_project_rename(job, log, BackupLogForm::full_path, nullptr, {}, cancel);
    // A run that reached its end without counting as succeeded also gets the ERROR line, unless it
    // was cancelled.
    if (result.succeeded()) {
        log.info("Alle Änderungen erfolgreich ausgeführt");
    } else if (result.cancelled) {
        log.info("Ausführung abgebrochen: " + result.message);
    } else {
        log.error("Ausführungsfehler: " + result.message);
    }
    return result;
}

std::string execution_end_text(const ProjectRenameResult& result) {
    std::string text;
    if (result.succeeded()) {
        // Success is tested first, so the next branch is left with runs that are done but carry a
        // message; they must not read as if the changes had failed.
        text = texts::execution_done;
    } else if (result.end == RunEnd::done) {
        text = "Alle Änderungen wurden ausgeführt.\n" + result.message;
    } else {
        text = std::string(texts::execution_error_prefix) + result.message;
    }
    // Appended whatever the outcome, since lines can be missing from the log of a successful run
    // too.
    if (!result.log_failure.empty()) {
        text += "\n" + result.log_failure;
    }
    return text;
}

// Names the ends that allow a retry instead of those that forbid it, so a RunEnd value added later
// counts as not repeatable until it is listed here.
bool plan_can_run_again(const ProjectRenameResult& result) {
    return result.end == RunEnd::refused || result.end == RunEnd::rolled_back;
}

}  // namespace trelvane
