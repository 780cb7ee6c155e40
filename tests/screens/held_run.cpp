/*
 * Blocks a worker thread inside a step hook on a condition variable, while the test thread polls
 * the same mutex-guarded state through the Qt event loop; the hook shares ownership of that state,
 * so it may outlive the HeldRun.
 */
#include "tests/screens/held_run.h"

#include <QTest>
#include <QTimer>

HeldRun::HeldRun(std::function<bool()> when) : state_(std::make_shared<State>()) {
    state_->when = std::move(when);
}

HeldRun::~HeldRun() {
    release();
}

std::function<void()> HeldRun::hook() const {
    return [state = state_] {
        std::unique_lock lock(state->mutex);
        // `held` stays true after a release, so one HeldRun blocks at most once. `when` runs under
        // the mutex and must not call release().
        if (state->held || state->released || !state->when()) {
            return;
        }
        state->held = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
    };
}

bool HeldRun::wait_until_held() const {
    return QTest::qWaitFor(
        [this] {
            const std::lock_guard lock(state_->mutex);
            return state_->held;
        },
        30000);
}

void HeldRun::release() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

int timer_ticks() {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    timer.start();
    static_cast<void>(QTest::qWaitFor([&ticks] { return ticks >= 10; }, 2000));
    return ticks;
}
