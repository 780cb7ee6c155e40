#pragma once

#include <csignal>

#include "project/cancel_request.h"

namespace trelvane::cli {

// The exit status of a run stopped by Ctrl-C or SIGTERM, as shells give a program ended by SIGINT.
inline constexpr int exit_interrupted = 130;

// While it lives, the first SIGINT or SIGTERM asks the run to stop at its next step, where it
// takes back the project or source in work; a second one is only answered with a line on
// standard error, since cutting the rollback short would leave the project half-way. The
// handlers before it are put back when it ends, unless the run was stopped: then the signals
// stay answered by that line until the program has told the end and exits. One at a time.
class InterruptStopsRun {
  public:
    explicit InterruptStopsRun(CancelRequest& cancel);
    ~InterruptStopsRun();
    InterruptStopsRun(const InterruptStopsRun&) = delete;
    InterruptStopsRun& operator=(const InterruptStopsRun&) = delete;

  private:
    struct sigaction old_interrupt_ {};
    struct sigaction old_terminate_ {};
};

}  // namespace trelvane::cli
