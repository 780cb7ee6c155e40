#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Holds a screen's run on its worker thread at the first step boundary at which the condition
// holds, until the test releases it: a slowed core without a sleep. The run goes on by itself
// when the HeldRun goes, so a failing test never leaves a worker blocked.
class HeldRun {
  public:
    explicit HeldRun(std::function<bool()> when);
    ~HeldRun();
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // For the screen's set_step_hook; stays valid after the HeldRun has gone.
    std::function<void()> hook() const;
    // Waits, with the event loop running, until the run is held; false after a timeout.
    bool wait_until_held() const;
    void release();

  private:
    struct State {
        std::function<bool()> when;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// How many times a 10 ms timer fired until it had fired ten times, or 2 s passed: 10 when the
// event loop keeps running.
int timer_ticks();
