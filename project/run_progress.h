#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "project/project_record.h"

namespace trelvane {

// Where a run over a list of projects (a batch, a merge's sources) stands: the items done, of how
// many, and the label beside the bar.
struct RunProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::string label;

    // The share done, 0 to 100 (a fraction); a run over no item is done.
    double percent() const {
        if (total == 0) {
            return 100.0;
        }
        return static_cast<double>(done) / static_cast<double>(total) * 100.0;
    }
};

// What a run tells its front, each call at the moment it happens, so that every front draws both
// kinds of run with the same code. Any member may be empty; a run calls those that apply to it.
struct RunObserver {
    // Before each item, and once when the run ends (done or stopped).
    std::function<void(const RunProgress& progress)> on_progress;
    // The item at a position of the list, counted from 0, is in work now.
    std::function<void(std::size_t position)> on_item_started;
    // The item is done with this status (succeeded, failed, cancelled; interrupted when it was
    // refused without a start); its lines for the pane are out before.
    std::function<void(std::size_t position, RecordStatus status)> on_item_finished;
    // Bytes written by the run since the last call.
    std::function<void(std::uint64_t bytes)> on_bytes_copied;
    // The pane starts afresh: what it showed before the run goes.
    std::function<void()> on_text_cleared;
    // A line for the preview or log pane, without its line end.
    std::function<void(std::string_view line)> on_line;
};

}  // namespace trelvane
