#pragma once

#include <cstddef>
#include <vector>

#include "journal/step_recorder.h"

namespace trelvane {

// The rename steps done and not yet undone, in the order made: what an undo puts back and what
// a failed undo leaves displaced. A step stands in the list from its intent on (taken back when
// it fails), so a file is never moved without its step being held. Every call is passed on to
// the recorder given, when there is one.
class StepList final : public StepRecorder {
  public:
    explicit StepList(StepRecorder* also = nullptr) : also_(also) {}

    void reserve(std::size_t steps) override;
    void intend(const FileStep& step) override;
    void result(bool succeeded) noexcept override;

    const std::vector<FileStep>& done() const { return done_; }
    bool empty() const { return done_.empty(); }

  private:
    std::vector<FileStep> done_;
    FileStep::Kind pending_ = FileStep::Kind::rename;
    StepRecorder* also_;
};

}  // namespace trelvane
