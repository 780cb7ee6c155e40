/*
 * Keeps the renames of a run that still stand, so they can be undone or reported. intend adds a
 * rename before the file moves, and result drops it again when the rename fails or its undo
 * succeeds. Calls go on to a second recorder too, if there is one.
 */
#include "journal/step_list.h"

#include <string_view>
#include <unordered_map>

namespace trelvane {

void StepList::reserve(std::size_t steps) {
    // vector::reserve takes a total: 4 steps held and 10 to come ask for 14.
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
            // The other recorder already has the intent, so it is told of the failure before the
            // exception keeps the step from being made.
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

// Chained steps are joined: a → t and t → b become one entry, current b and original a.
std::vector<DisplacedFile> displaced_files(const StepList& steps) {
    std::vector<DisplacedFile> files;
    // The keys view strings inside steps, which do not move while files grows.
    std::unordered_map<std::string_view, std::size_t> by_current;
    for (const FileStep& step : steps.done()) {
        const auto earlier = by_current.find(step.from);
        if (earlier != by_current.end()) {
            const std::size_t index = earlier->second;
            by_current.erase(earlier);
            files[index].current = step.to;
            by_current.emplace(step.to, index);
        } else {
            by_current.emplace(step.to, files.size());
            files.push_back({step.to, step.from});
        }
    }
    return files;
}

std::string put_back_failure_message(std::string_view error, const StepList& steps) {
    std::string message = "Rückgängigmachen fehlgeschlagen: ";
    message += error;
    message += "\nDiese Dateien tragen noch nicht wieder ihre alten Namen (jetzt → ursprünglich):";
    for (const DisplacedFile& file : displaced_files(steps)) {
        message += "\n  " + file.current + " → " + file.original;
    }
    return message;
}

}  // namespace trelvane
