#include "journal/step_list.h"

namespace trelvane {

void StepList::reserve(std::size_t steps) {
    done_.reserve(done_.size() + steps);
    if (also_ != nullptr) {
        also_->reserve(steps);
    }
}

void StepList::intend(const FileStep& step) {
    if (also_ != nullptr) {
        also_->intend(step);
    }
    pending_ = step.kind;
    if (step.kind == FileStep::Kind::undo) {
        return;
    }
    try {
        done_.push_back(step);
    } catch (...) {
        if (also_ != nullptr) {
            also_->result(false);
        }
        throw;
    }
}

void StepList::result(bool succeeded) noexcept {
    // A failed rename and a successful undo both leave the file where the step before put it.
    if (pending_ == FileStep::Kind::rename ? !succeeded : succeeded) {
        done_.pop_back();
    }
    if (also_ != nullptr) {
        also_->result(succeeded);
    }
}

}  // namespace trelvane
