#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// A file that a failed undo left under another name.
struct DisplacedFile {
    std::string current;   // where it stands now: a temporary or a new name
    std::string original;  // the name it had before the run
};

// Where the files of the steps stand now and where they came from, in step order.
std::vector<DisplacedFile> displaced_files(const StepList& steps);

// "Rückgängigmachen fehlgeschlagen: {error}" and every file the steps still leave displaced, as
// "{current path} → {original path}".
std::string put_back_failure_message(std::string_view error, const StepList& steps);

}  // namespace trelvane
