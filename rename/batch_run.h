#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project/cancel_request.h"
#include "project/project_record.h"
#include "project/run_progress.h"
#include "rename/project_rename.h"

namespace trelvane {

struct BatchRunResult {
    // False when the batch summary log could not be opened: then no project was touched.
    bool started = false;
    std::string start_error;  // for the box "Fehler", naming the main folder and the reason
    std::string summary_log_path;
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    // The front stopped the run: the project in work was taken back (rolled_back, 0 when the
    // stop came between two projects) and the rest were not started.
    bool cancelled = false;
    std::size_t rolled_back = 0;
    std::size_t not_started = 0;
};

// The whole batch run over the records of a search, in their order: opens the batch summary
// log in main_folder, logs the header and the search's skipped lines (BatchSearch::skipped),
// processes each project (process_single_project) with its progress, status and log lines, then
// the summary. Every line of the summary log goes to the observer's pane as "[{clock stamp}]
// {message}". With a cancel request it stops between two projects or at a step of the project
// in work, which is taken back; the projects done stay done, the rest keep their status. Never
// throws.
BatchRunResult run_batch(const std::string& main_folder, const std::vector<ProjectRecord>& projects,
                         const std::vector<std::string>& cleanup_strings,
                         const RunObserver& observer, const CancelRequest* cancel = nullptr,
                         const std::vector<std::string>& skipped = {});

// Renames one project completely or not at all, writing its lines to its own project log
// "renamer.log" (log name "Project_{name}"), which is closed again when the project is done.
// A failure before the renaming begins (the log cannot be opened, a folder cannot be listed)
// is a refused result; so is a project that project_link_refusal names, before its log is even
// opened. Never throws.
ProjectRenameResult process_single_project(const ProjectRecord& record,
                                           const std::vector<std::string>& cleanup_strings,
                                           const CancelRequest* cancel = nullptr);

// The message of a failed project for its ERROR line: what failed, then how the project was
// left.
std::string project_failure_text(const ProjectRenameResult& result);

std::string batch_confirmation_question(std::size_t count);
// "Verarbeite {position}/{count}: {name}", position counted from 1.
std::string progress_label(std::size_t position, std::size_t count, std::string_view name);
// The text of the closing box.
std::string batch_done_text(const BatchRunResult& result);

}  // namespace trelvane
