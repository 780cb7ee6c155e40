#include "cli/interrupt_stop.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace trelvane::cli {

namespace {

std::atomic<CancelRequest*> current_request{nullptr};
static_assert(std::atomic<CancelRequest*>::is_always_lock_free);

constexpr std::string_view first_line =
    "\nAbbruch angefordert: Der Lauf hält beim nächsten Schritt an und setzt das Projekt in "
    "Arbeit zurück.\n";
constexpr std::string_view again_line =
    "\nDer Lauf wird bereits abgebrochen und zurückgesetzt; bitte warten.\n";

void write_line(std::string_view line) {
    // Only write(2) here: the handler may interrupt anything, the standard streams included.
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(ignored);
}

extern "C" void on_stop_signal(int) {
    CancelRequest* request = current_request.load();
    if (request == nullptr) {
        return;
    }
    // The interrupted code may be about to read errno of its own failed call.
    const int saved_errno = errno;
    if (request->requested.exchange(true)) {
        write_line(again_line);
    } else {
        write_line(first_line);
    }
    errno = saved_errno;
}

}  // namespace

InterruptStopsRun::InterruptStopsRun(CancelRequest& cancel) {
    current_request.store(&cancel);
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the file layer already retries on EINTR, and the run
    // decides at its next step.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &old_interrupt_);
    ::sigaction(SIGTERM, &action, &old_terminate_);
}

InterruptStopsRun::~InterruptStopsRun() {
    // A stopped run's end is still being told; a signal more may not cut that short.
    if (current_request.load()->requested.load()) {
        static CancelRequest stopped;
        stopped.request();
        current_request.store(&stopped);
        return;
    }
    ::sigaction(SIGINT, &old_interrupt_, nullptr);
    ::sigaction(SIGTERM, &old_terminate_, nullptr);
    current_request.store(nullptr);
}

}  // namespace trelvane::cli
