#pragma once

#include <atomic>
#include <functional>

#include "project/errors.h"

namespace trelvane {

// A front's wish to stop a run, read by the run at its step boundaries: before each rename,
// before the save, between projects and sources, after each piece of a copy. Setting it is
// async-signal-safe, so a signal handler may do it.
struct CancelRequest {
    std::atomic<bool> requested{false};
    // Called on the run's thread at every step boundary, before the wish is read; empty in the
    // program. Tests hold a run at a chosen step with it.
    std::function<void()> at_step;

    void request() noexcept { requested.store(true, std::memory_order_relaxed); }
};

static_assert(std::atomic<bool>::is_always_lock_free);

// A step boundary: true when the run is to stop here. No request given: never.
bool stop_requested(const CancelRequest* cancel);

// Thrown at a step boundary when the run is to stop; the run takes back what the project or
// source in work has changed, as after a failure.
class RunCancelled : public Error {
  public:
    RunCancelled();
};

// A step boundary that throws RunCancelled when the run is to stop.
void stop_here_if_requested(const CancelRequest* cancel);

}  // namespace trelvane
