#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "journal/run_commit.h"
#include "journal/run_outcome.h"
#include "project/cancel_request.h"
#include "project/project_record.h"
#include "project/run_progress.h"

namespace trelvane {

// The message: rolled_back and refused, the failure.
struct MergeRunResult : RunResult {
    std::string log_path;
    std::vector<RecordStatus> sources;  // per source record; ready when not reached
    std::vector<std::string> errors;    // per source record; the failure's message
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::size_t copies_removed = 0;        // rolled_back: copies of the run taken away again
    std::vector<std::string> copies_left;  // rolled_back: copies that could not be removed
    // The front stopped the run: the source in work had its copies removed (rolled_back, 0 when
    // the stop came between two sources), the rest were not started, and the target LSDX was
    // saved with what the merged sources added.
    bool cancelled = false;
    std::size_t rolled_back = 0;
    std::size_t not_started = 0;
    // rolled_back: the journal still stands in the project, for recovery.
    bool journal_left = false;
    std::string journal_path;
    // done and commit_incomplete: how the commit went; a done run whose history could
    // not be kept cannot be undone.
    CommitResult commit;
    std::string log_failure;  // why the merge log lost lines, empty when it lost none

    bool completed() const { return end == RunEnd::done && commit.complete(); }
};

// The merge run over sources, in list order, after the user's confirmation: opens a new merge
// log in the target's root, backs up and loads the target LSDX, merges every source (a failing
// source is marked and the run goes on), makes the copies durable and saves the target LSDX
// once. Any other failure ends it on the critical-error path, which also removes every copy the
// run made, so the target folders and the LSDX are as before. With a cancel request the run
// stops between two sources or after a piece of a copy; the source in work has its copies
// removed and the target LSDX is saved with what the merged sources added. The observer gets the
// sources' progress and ends, the bytes copied and the lines of the preview area, which the run
// clears first. Never throws.
MergeRunResult run_merge(const ProjectRecord& target, const std::vector<ProjectRecord>& sources,
                         const RunObserver& observer, const CancelRequest* cancel = nullptr);

// "Möchten Sie wirklich {n} Projekt(e) in das Stammprojekt mergen?..."
std::string merge_confirmation_question(std::size_t source_count);
// The text of the box that closes a finished run.
std::string merge_finished_text(const MergeRunResult& result);
// The text of the error box of a run that ended on the critical-error path or did not start.
std::string merge_error_text(const MergeRunResult& result);

}  // namespace trelvane
