/*
 * Controls the life of one worker thread: prepare sets up a fresh cancel request before the start,
 * post carries results to the interface thread, and end joins the worker before the screen's own
 * handler runs. running_ is changed in prepare and end alone, both on the interface thread, so it
 * needs no lock.
 */
#include "screens/background_run.h"

#include <QMetaObject>
#include <iostream>

#include "screens/screen_frame.h"

namespace trelvane {

// Destroying a std::thread that is still joinable would terminate the program. A joinable worker
// implies that prepare has set cancel_, so no null check is needed.
BackgroundRun::~BackgroundRun() {
    if (worker_.joinable()) {
        cancel_->request();
        worker_.join();
    }
}

void BackgroundRun::request_stop() {
    if (running_ && cancel_) {
        cancel_->request();
    }
}

void BackgroundRun::post(std::function<void()> action) const {
    // Queued even when called from the interface thread, which keeps reports in order. With
    // screen_ as context, Qt drops the call once that object is destroyed.
    QMetaObject::invokeMethod(
        screen_, [action = std::move(action)] { guarded("Lauf", action); }, Qt::QueuedConnection);
}

void BackgroundRun::report_escaped(std::exception_ptr escaped) noexcept {
    try {
        std::rethrow_exception(std::move(escaped));
    } catch (const std::exception& error) {
        std::cerr << "Fehler im Lauf: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Fehler im Lauf: unbekannter Fehler" << std::endl;
    }
}

void BackgroundRun::prepare() {
    // A worker that has ended but not yet been joined: its end is posted, so this is short.
    if (worker_.joinable()) {
        worker_.join();
    }
    // A new request for each job, so a stop meant for the previous one cannot end this one.
    cancel_ = std::make_shared<CancelRequest>();
    cancel_->at_step = step_hook_;
    running_ = true;
}

void BackgroundRun::end() {
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = false;
}

void ask_to_stop_run(BackgroundRun& run, Dialogs& dialogs, QWidget* window) {
    if (!run.running()) {
        return;
    }
    if (dialogs.question(window, QStringLiteral("Bestätigung"),
                         QStringLiteral("Lauf abbrechen?"))) {
        run.request_stop();
    }
}

}  // namespace trelvane
