#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "project/cancel_request.h"
#include "screens/dialogs.h"

class QWidget;

namespace trelvane {

// Runs one long job of a screen on a worker thread, so that the window keeps drawing and
// answering while it goes. Whatever the worker reports goes to the interface thread through
// post, queued on the screen; the end comes there too. Only one job at a time. Going, it asks
// the job to stop and waits for it, so no worker outlives its screen.
class BackgroundRun {
  public:
    explicit BackgroundRun(QObject* screen) : screen_(screen) {}
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    bool running() const { return running_; }

    // Asks the job in work to stop at its next step.
    void request_stop();

    // A hook called by the job on the worker thread at every step boundary; tests hold a run
    // with it. Taken by each job started after.
    void set_step_hook(std::function<void()> hook) { step_hook_ = std::move(hook); }

    // Starts work(cancel) on a worker thread; its result goes to finished on the interface
    // thread once the worker is done. work must not throw (the core's runs never do); if it
    // does, finished gets no call and on_failure tells what happened.
    template <typename Result>
    void start(std::function<Result(const CancelRequest&)> work,
               std::function<void(Result)> finished, std::function<void()> on_failure) {
        prepare();
        std::shared_ptr<CancelRequest> cancel = cancel_;
        worker_ = std::thread([this, cancel, work = std::move(work), finished = std::move(finished),
                               on_failure = std::move(on_failure)]() mutable {
            try {
                auto result = std::make_shared<Result>(work(*cancel));
                post([this, result, finished = std::move(finished)] {
                    end();
                    finished(std::move(*result));
                });
            } catch (...) {
                report_escaped(std::current_exception());
                post([this, on_failure = std::move(on_failure)] {
                    end();
                    on_failure();
                });
            }
        });
    }

    // Carries out action on the interface thread, after what was posted before; dropped when
    // the screen is gone by then. Callable from any thread.
    void post(std::function<void()> action) const;

  private:
    // Writes what escaped a job to standard error, as an escaped handler error is.
    static void report_escaped(std::exception_ptr escaped) noexcept;
    void prepare();
    void end();

    QObject* screen_;
    std::thread worker_;
    std::shared_ptr<CancelRequest> cancel_;
    std::function<void()> step_hook_;
    bool running_ = false;
};

// "Abbrechen": asks "Lauf abbrechen?" and, on "Ja", asks the run to stop at its next step. The
// run may have ended while the box was open; then nothing happens.
void ask_to_stop_run(BackgroundRun& run, Dialogs& dialogs, QWidget* window);

}  // namespace trelvane
