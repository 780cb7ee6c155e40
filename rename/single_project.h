#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "project/run_log.h"
#include "rename/lsdx_rename.h"
#include "rename/project_rename.h"

namespace trelvane {

// The folder check that comes before any analysis: not empty and an existing folder.
bool is_existing_folder_entry(const std::string& entry);

// no_pointcloud, no_lsdx and refused (a name the LSDX cannot hold) end the analysis before the
// project log is opened: a folder that is no project is left as it was.
enum class AnalysisOutcome { planned, no_pointcloud, no_lsdx, refused, failed };

struct SingleProjectAnalysis {
    AnalysisOutcome outcome = AnalysisOutcome::failed;
    // The project log of this analysis, possibly without a sink; none when refused before it.
    RunLog* log = nullptr;
    std::string log_path;
    std::optional<std::string> info_text;  // set once the project was located
    std::string preview_text;              // planned only
    std::optional<ProjectRenameJob> job;   // planned only: the plan that the execution carries out
    std::string error;                     // refused and failed only
};

// Analysis of a folder that passed is_existing_folder_entry: opens the project log, writes the
// analysis lines, and returns the plan (plan_project_rename, renames by old file name) with its
// information and preview texts. Files left under temporary names by an earlier run head the
// preview with a warning; the execution refuses them. Never throws; the scan-name reader's
// error line goes to out.
SingleProjectAnalysis analyze_single_project(const std::string& root_dir,
                                             const std::vector<std::string>& cleanup_strings,
                                             std::ostream& out);

// The status text that ends an analysis.
std::string analysis_status_text(const SingleProjectAnalysis& analysis);

std::string confirmation_question(std::size_t plan_size);

// Carries the plan out with carry_out_project_rename (the backup logged with its full path),
// between "Starte Ausführung der Änderungen" and "Alle Änderungen erfolgreich ausgeführt" or
// the ERROR line "Ausführungsfehler: {message}", or "Ausführung abgebrochen: {message}" when the
// cancel request stopped it. Never throws.
ProjectRenameResult execute_single_project_plan(const ProjectRenameJob& job, RunLog& log,
                                                const CancelRequest* cancel = nullptr);

// The text that ends an execution, for the screen's box and the command line: success, the
// run done but not to be undone (its history could not be kept), or the failure; a log that
// lost lines is told at its end.
std::string execution_end_text(const ProjectRenameResult& result);

// Whether the same plan may be offered again after this result: not once it is done, and not
// after an undo failed, because files of the plan no longer stand where it expects them.
bool plan_can_run_again(const ProjectRenameResult& result);

}  // namespace trelvane
