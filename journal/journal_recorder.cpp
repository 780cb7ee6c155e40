/*
 * Checks each announced step against the plan that the writer puts on disk at construction, and
 * forwards it to a second recorder if there is one. Both sides of the check share next_, a cursor
 * into the plan that moves with every match and keeps the usual lookup short. After a rollback the
 * renamed folders are synced and the journal is removed.
 */
#include "journal/journal_recorder.h"

#include "project/errors.h"
#include "project/file_io.h"
#include "project/paths.h"

namespace trelvane {

namespace {

bool names_step(const JournalRename& rename, const FileStep& step) {
    const auto is_pair = [&](const std::string& from, const std::string& to) {
        return step.from == from && step.to == to;
    };
    // A rename goes old → temporary → new; an undo walks the same names back.
    return is_pair(rename.old_path, rename.temporary_path) ||
           is_pair(rename.temporary_path, rename.new_path) ||
           is_pair(rename.new_path, rename.temporary_path) ||
           is_pair(rename.temporary_path, rename.old_path);
}

}  // namespace

// writer_ is declared before plan_, so it is built while the parameter still holds the plan;
// swapping the members would hand it a moved-from one.
JournalRecorder::JournalRecorder(const std::string& project_root, JournalPlan plan,
                                 StepRecorder* also,
                                 const std::vector<std::string>& durable_with_plan,
                                 const RunFolders* folders)
    : writer_(project_root, plan, durable_with_plan, folders),
      plan_(std::move(plan)),
      also_(also),
      folders_(folders) {}

// Steps come in plan order within each phase and undos in reverse, so the renames next to the
// last one are tried first; the plan is searched only where a phase begins.
bool JournalRecorder::is_planned(const FileStep& step) {
    const auto matches = [&](std::size_t index) {
        if (index < plan_.renames.size() && names_step(plan_.renames[index], step)) {
            next_ = index + 1;
            return true;
        }
        return false;
    };
    // With next_ at 3, this tries 3 (the following rename), 2 (undoing the last one) and 1 (the
    // next undo in reverse order).
    if (matches(next_) || (next_ >= 1 && matches(next_ - 1)) ||
        (next_ >= 2 && matches(next_ - 2))) {
        return true;
    }
    // After the last of five renames next_ is 5, so a new phase starting at index 0 is found only
    // here.
    for (std::size_t index = 0; index < plan_.renames.size(); ++index) {
        if (matches(index)) {
            return true;
        }
    }
    return false;
}

void JournalRecorder::reserve(std::size_t steps) {
    if (also_ != nullptr) {
        also_->reserve(steps);
    }
}

void JournalRecorder::intend(const FileStep& step) {
    // Checked before forwarding, so also_ never hears of a refused step.
    if (!is_planned(step)) {
        throw Error("Umbenennung steht nicht im Laufjournal " + writer_.path() + ": " + step.from +
                    " → " + step.to + "\nDie Datei wurde nicht umbenannt.");
    }
    if (also_ != nullptr) {
        also_->intend(step);
    }
}

void JournalRecorder::result(bool succeeded) noexcept {
    if (also_ != nullptr) {
        also_->result(succeeded);
    }
}

void JournalRecorder::add_renamed_folders(ChangedFolders& folders) const {
    for (const JournalRename& rename : plan_.renames) {
        if (const std::optional<FolderEntry> entry =
                folders_ != nullptr ? locate(*folders_, rename.new_path) : std::nullopt) {
            folders.add_open(*entry->folder);
        } else {
            folders.add(rename.new_path);
        }
    }
}

void JournalRecorder::end_after_rollback() {
    ChangedFolders folders;
    add_renamed_folders(folders);
    // The synced names must come first: if the journal went earlier, a crash could lose the undone
    // renames with no plan left to recover from.
    folders.sync();
    writer_.remove();
}

}  // namespace trelvane
