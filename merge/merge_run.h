#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/run_commit.h"
#include "journal/run_outcome.h"
#include "project/cancel_request.h"
#include "project/project_record.h"
#include "project/run_progress.h"

namespace trelvane {

// What the run tells its front while it goes; every member may be empty.
struct MergeRunObserver {
    // The run's text replaces what the front showed (the preview area).
    std::function<void(std::string_view text)> replace_text;
    // A line, with its line end, added at the end of that text.
    std::function<void(std::string_view text)> append_text;
    // Percent of the sources done (0 to 100, a fraction) and the label beside it.
    RunProgressCallback progress;
    RunStatusCallback source_status;  // by the source's row
    // A source is done, merged or failed: time to show the end of the text.
    std::function<void()> source_done;
    // Bytes written into the target since the last call.
    std::function<void(std::uint64_t bytes)> bytes_copied;
};

enum class MergeRunEnd {
    finished,        // every source tried, the target LSDX saved
    critical_error,  // stopped on the critical-error path: nothing saved, copies removed
    not_started,     // the merge log could not be opened: nothing happened
    // The target LSDX saved, but its commit stopped before its end (commit tells where).
    commit_incomplete,
};

struct MergeRunResult {
    MergeRunEnd end = MergeRunEnd::not_started;
    std::string log_path;
    std::vector<RecordStatus> sources;  // per source record; ready when not reached
    std::vector<std::string> errors;    // per source record; the failure's message
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::string error;                            // critical_error and not_started
    RefusalReason refusal = RefusalReason::none;  // not_started: why
    std::size_t copies_removed = 0;        // critical_error: copies of the run taken away again
    std::vector<std::string> copies_left;  // critical_error: copies that could not be removed
    // The front stopped the run: the source in work had its copies removed (rolled_back, 0 when
    // the stop came between two sources), the rest were not started, and the target LSDX was
    // saved with what the merged sources added.
    bool cancelled = false;
    std::size_t rolled_back = 0;
    std::size_t not_started = 0;
    // critical_error: the journal still stands in the project, for recovery.
    bool journal_left = false;
    std::string journal_path;
    // finished and commit_incomplete: how the commit went; a finished run whose history could
    // not be kept cannot be undone.
    CommitResult commit;
    std::string log_failure;  // why the merge log lost lines, empty when it lost none

    bool completed() const { return end == MergeRunEnd::finished && commit.complete(); }
};

// The merge run over sources, in list order, after the user's confirmation: opens a new merge
// log in the target's root, backs up and loads the target LSDX, merges every source (a failing
// source is marked and the run goes on), makes the copies durable and saves the target LSDX
// once. Any other failure ends it on the critical-error path, which also removes every copy the
// run made, so the target folders and the LSDX are as before. With a cancel request the run
// stops between two sources or after a piece of a copy; the source in work has its copies
// removed and the target LSDX is saved with what the merged sources added. Never throws.
MergeRunResult run_merge(const ProjectRecord& target, const std::vector<ProjectRecord>& sources,
                         const MergeRunObserver& observer, const CancelRequest* cancel = nullptr);

// "Möchten Sie wirklich {n} Projekt(e) in das Stammprojekt mergen?..."
std::string merge_confirmation_question(std::size_t source_count);
// The text of the box that closes a finished run.
std::string merge_finished_text(const MergeRunResult& result);
// The text of the error box of a run that ended on the critical-error path or did not start.
std::string merge_error_text(const MergeRunResult& result);

}  // namespace trelvane
