/*
 * Forks a child that runs the undo with a recorder which ends the process inside intend(), before
 * the chosen step is carried out. The child's exit status is the answer: 0 for a stop at the step,
 * 1 for an undo that finished first.
 */
#include "tests/support/killed_undo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal/step_recorder.h"
#include "recovery/undo_run.h"

namespace trelvane::testing {

namespace {

class KillBeforeStep final : public StepRecorder {
  public:
    explicit KillBeforeStep(std::size_t step) : step_(step) {}
    void reserve(std::size_t) override {}
    void intend(const FileStep&) override {
        // _exit runs no destructors or exit handlers, so nothing tidies up after the stop.
        if (seen_++ == step_) {
            ::_exit(0);
        }
    }
    void result(bool) noexcept override {}

  private:
    std::size_t step_;
    std::size_t seen_ = 0;
};

}  // namespace

void undo_killed_before_step(const std::string& root, std::size_t step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KillBeforeStep kill(step);
        undo_last_run_in_its_log(examine_undo(root), &kill);
        ::_exit(1);  // the undo ran to its end: the kill came too late
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "not killed before step " << step;
}

}  // namespace trelvane::testing
