#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "project/run_log.h"
#include "rename/lsdx_rename.h"

namespace trelvane {

enum class ChangeKind { backup, rename_lsd, rename_png, update_lsdx };

// One entry of a single-project plan. backup: LSDX path -> backup path; rename_lsd/rename_png:
// old path -> new path; update_lsdx: LSDX path, with params (second stays empty).
struct PlannedChange {
    ChangeKind kind = ChangeKind::backup;
    std::string first;
    std::string second;
    RenameParams params;
    std::string file_stamp;  // backup only: the stamp fixed at analysis, the backup path's suffix
};

// The folder check that comes before any analysis: not empty and an existing folder.
bool is_existing_folder_entry(const std::string& entry);

enum class AnalysisOutcome { planned, no_pointcloud, no_lsdx, failed };

struct SingleProjectAnalysis {
    AnalysisOutcome outcome = AnalysisOutcome::failed;
    RunLog* log = nullptr;  // the project log of this analysis, possibly without a sink
    std::string log_path;
    std::optional<std::string> info_text;  // set once the project was located
    std::string preview_text;              // planned only
    std::vector<PlannedChange> plan;       // planned only
    std::string error;                     // failed only
};

// Analysis of a folder that passed is_existing_folder_entry: opens the project log, writes the
// analysis lines, and returns the plan with its information and preview texts. Never throws;
// the scan-name reader's error line goes to out.
SingleProjectAnalysis analyze_single_project(const std::string& root_dir,
                                             const std::vector<std::string>& cleanup_strings,
                                             std::ostream& out);

// The status text that ends an analysis.
std::string analysis_status_text(const SingleProjectAnalysis& analysis);

std::string confirmation_question(std::size_t plan_size);

struct ExecutionResult {
    bool succeeded = false;
    std::string error;  // message for "Fehler bei der Ausführung:\n{error}"
};

// Carries the plan out (backup, renames, rewrite), logging every step and the closing or
// ERROR line. Never throws.
ExecutionResult execute_single_project_plan(const std::vector<PlannedChange>& plan, RunLog& log);

}  // namespace trelvane
