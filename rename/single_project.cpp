#include "rename/single_project.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "project/cleanup_list.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "project/time_stamps.h"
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

// The plan lists renames by old file name in code-point order, which byte order is for UTF-8.
std::vector<FileRename> by_old_name(std::vector<FileRename> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const FileRename& a, const FileRename& b) {
        return a.old_name < b.old_name;
    });
    return entries;
}

std::vector<Rename> renames_of_kind(const std::vector<PlannedChange>& plan, ChangeKind kind) {
    std::vector<Rename> renames;
    for (const PlannedChange& change : plan) {
        if (change.kind == kind) {
            renames.push_back({change.first, change.second});
        }
    }
    return renames;
}

struct PlanInput {
    std::string lsdx;
    std::string pointcloud;
    std::optional<std::string> preview;
    std::string stamp;
    RenameParams params;
};

std::vector<PlannedChange> make_plan(const PlanInput& input, const ProjectPreviewFacts& facts) {
    std::vector<PlannedChange> plan;
    plan.push_back({ChangeKind::backup,
                    input.lsdx,
                    lsdx_backup_path(input.lsdx, input.stamp),
                    {},
                    input.stamp});
    for (const FileRename& rename : facts.lsd_renames) {
        plan.push_back({ChangeKind::rename_lsd,
                        join_path(input.pointcloud, rename.old_name),
                        join_path(input.pointcloud, rename.new_name),
                        {},
                        {}});
    }
    for (const FileRename& rename : facts.png_renames) {
        plan.push_back({ChangeKind::rename_png,
                        join_path(*input.preview, rename.old_name),
                        join_path(*input.preview, rename.new_name),
                        {},
                        {}});
    }
    plan.push_back({ChangeKind::update_lsdx, input.lsdx, {}, input.params, {}});
    return plan;
}

// The renames that would replace a file, shown before the user confirms; the execution refuses
// them anyway.
std::vector<std::string> plan_conflicts(const std::vector<PlannedChange>& plan) {
    std::vector<std::string> conflicts =
        find_rename_conflicts(renames_of_kind(plan, ChangeKind::rename_lsd));
    for (std::string& conflict :
         find_rename_conflicts(renames_of_kind(plan, ChangeKind::rename_png))) {
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

void log_closing_lines(RunLog& log, const ProjectPreviewFacts& facts) {
    log.info(analysis_done_text(facts.plan_size));
    log.info(cluster_name_line(facts.root_name, facts.cleaned.cluster_name));
    log.info("Scan-Namen-Präfix: " + facts.root_name);
    if (!facts.cleaned.removed_strings.empty()) {
        log.info("Entfernte Strings: " + join_strings(facts.cleaned.removed_strings, ", "));
    }
}

// Steps after the log is open; throws on any failure.
void plan_project(const std::string& root_dir, const std::vector<std::string>& cleanup_strings,
                  std::ostream& out, SingleProjectAnalysis& analysis) {
    const std::optional<std::string> pointcloud = find_pointcloud_folder(root_dir);
    if (!pointcloud) {
        analysis.outcome = AnalysisOutcome::no_pointcloud;
        return;
    }
    const std::optional<std::string> lsdx = find_lsdx_file(*pointcloud);
    if (!lsdx) {
        analysis.outcome = AnalysisOutcome::no_lsdx;
        return;
    }
    PlanInput input{*lsdx, *pointcloud, find_preview_folder(*pointcloud), {}, {}};

    ProjectPreviewFacts facts;
    facts.root_name = base_name(root_dir);
    facts.cleaned = clean_cluster_name(facts.root_name, cleanup_strings);
    facts.pointcloud_name = base_name(*pointcloud);
    facts.lsdx_name = base_name(*lsdx);
    facts.has_preview_folder = input.preview.has_value();
    analysis.info_text = single_project_info_text(facts);

    const std::string& prefix = facts.root_name;
    const FileMapping lsd = get_file_mapping(get_files(*pointcloud, ".lsd"), "lsd", prefix);
    const FileMapping png = input.preview
                                ? get_file_mapping(get_files(input.preview, ".png"), "png", prefix)
                                : FileMapping{{}, lsd.width};
    facts.lsd_renames = by_old_name(lsd.entries);
    facts.png_renames = by_old_name(png.entries);
    facts.scan_names = get_scan_name_mappings(*lsdx, lsd.width, prefix, out);

    input.stamp = file_stamp();
    facts.backup_name = base_name(lsdx_backup_path(*lsdx, input.stamp));
    input.params = {facts.cleaned.cluster_name, prefix, facts.cleaned.removed_strings, lsd.width,
                    png.width};

    std::vector<PlannedChange> plan = make_plan(input, facts);
    facts.conflicts = plan_conflicts(plan);
    facts.plan_size = plan.size();
    facts.log_path = analysis.log_path;
    analysis.preview_text = single_project_preview_text(facts);
    analysis.plan = std::move(plan);
    analysis.outcome = AnalysisOutcome::planned;
    log_closing_lines(*analysis.log, facts);
}

void fail_analysis(SingleProjectAnalysis& analysis, const std::string& error) {
    analysis.outcome = AnalysisOutcome::failed;
    analysis.error = error;
    analysis.plan.clear();
    analysis.preview_text.clear();
    analysis.log->error("Analysefehler: " + error);
}

const PlannedChange& single_entry(const std::vector<PlannedChange>& plan, ChangeKind kind,
                                  std::string_view missing) {
    const auto found = std::find_if(plan.begin(), plan.end(), [kind](const PlannedChange& change) {
        return change.kind == kind;
    });
    if (found == plan.end()) {
        throw Error("Der Plan enthält keinen " + std::string(missing) +
                    "; ohne ihn wird nichts geändert.");
    }
    return *found;
}

ProjectRenameJob job_from_plan(const std::vector<PlannedChange>& plan) {
    const PlannedChange& backup = single_entry(plan, ChangeKind::backup, "Backup-Eintrag");
    const PlannedChange& update = single_entry(plan, ChangeKind::update_lsdx, "LSDX-Eintrag");
    // The backup must copy the very file that the rewrite changes.
    if (backup.first != update.first) {
        throw Error("Backup und Aktualisierung betreffen verschiedene LSDX-Dateien: " +
                    backup.first + ", " + update.first);
    }
    return {update.first, backup.file_stamp, renames_of_kind(plan, ChangeKind::rename_lsd),
            renames_of_kind(plan, ChangeKind::rename_png), update.params};
}

}  // namespace

bool is_existing_folder_entry(const std::string& entry) {
    return !entry.empty() && is_folder(entry);
}

SingleProjectAnalysis analyze_single_project(const std::string& root_dir,
                                             const std::vector<std::string>& cleanup_strings,
                                             std::ostream& out) {
    SingleProjectAnalysis analysis;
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
        plan_project(root_dir, cleanup_strings, out, analysis);
    } catch (const std::exception& error) {
        fail_analysis(analysis, error.what());
    }
    return analysis;
}

std::string analysis_status_text(const SingleProjectAnalysis& analysis) {
    switch (analysis.outcome) {
        case AnalysisOutcome::planned:
            return analysis_done_text(analysis.plan.size());
        case AnalysisOutcome::no_pointcloud:
            return std::string(texts::status_no_pointcloud);
        case AnalysisOutcome::no_lsdx:
            return std::string(texts::status_no_lsdx);
        case AnalysisOutcome::failed:
            break;
    }
    return std::string(texts::status_analysis_failed);
}

std::string confirmation_question(std::size_t plan_size) {
    return "Möchten Sie wirklich " + std::to_string(plan_size) +
           " Änderungen ausführen?\n\nEin Backup der LSDX-Datei wird automatisch erstellt.";
}

ExecutionResult execute_single_project_plan(const std::vector<PlannedChange>& plan, RunLog& log) {
    try {
        log.info("Starte Ausführung der Änderungen");
        carry_out_project_rename(job_from_plan(plan), log, BackupLogForm::full_path);
        log.info("Alle Änderungen erfolgreich ausgeführt");
        return {true, {}};
    } catch (const std::exception& error) {
        log.error(std::string("Ausführungsfehler: ") + error.what());
        return {false, error.what()};
    }
}

}  // namespace trelvane
