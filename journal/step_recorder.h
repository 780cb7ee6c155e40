#pragma once

#include <cstddef>
#include <string>

namespace trelvane {

// One physical change of one file.
struct FileStep {
    // undo puts back the step done last (its from and to are that step's to and from); remove
    // deletes from (to stays empty).
    enum class Kind { rename, undo, remove };
    Kind kind = Kind::rename;
    std::string from;
    std::string to;
    std::string label;  // the kind of file, "LSD" or "PNG", as the log names it
};

// Told of every physical step of a run: the intent before the file changes, the result after.
// The in-memory StepList keeps what an undo needs; a journal on disk can stand behind it.
class StepRecorder {
  public:
    virtual ~StepRecorder() = default;
    // Called before the first step of a list with the number of steps that may follow, so that
    // recording them never needs memory that might not be there.
    virtual void reserve(std::size_t steps) = 0;
    // Before the step is made; throwing keeps the step from being made.
    virtual void intend(const FileStep& step) = 0;
    // After the step intended last was tried.
    virtual void result(bool succeeded) noexcept = 0;
};

}  // namespace trelvane
