#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"
#include "journal/run_history.h"
#include "journal/run_steps.h"
#include "project/opened_entries.h"

namespace trelvane {

// The copies' side of undoing a merge (recovery/undo_run.h): what is examined, shown and done
// for the files the merge copied into its target.

// One German line per copy that is missing or whose size or modification time differs from what
// the run recorded: such a file may hold someone's work and is never deleted. Each is looked
// at by name in the folders the examination opened.
void examine_merge_copies(const OpenedEntries& entries, const RunHistory& history,
                          std::vector<std::string>& refusals);

// The preview blocks of the copies to remove, LSD copies (beside the LSDX) and then PNG copies,
// in the style of the rename preview. Returns the number of copies.
std::size_t append_copies_to_remove(std::string& text, const RunHistory& history);

// Each copy with its temporary name for the stamp and its recorded size and time, in the run's
// order: the removals of the undo's journal.
std::vector<JournalRemoval> removals_of(const RunHistory& history, std::string_view temp_stamp);

// The copies taken away in two steps: first moved aside to their temporary names (never
// replacing), so that until the LSDX is restored each can be put back, then deleted. Every step
// goes through the executor, which logs it and tells its recorder.
class CopyRemoval {
  public:
    CopyRemoval(const std::vector<JournalRemoval>& removals, StepExecutor& steps)
        : removals_(removals), steps_(steps) {}

    // "Kopie: {name} → temp" each, then the folders synced. Throws Error; what was moved stays
    // aside until put_back.
    void move_aside();
    // The moved copies back under their names. Throws Error naming those still aside.
    void put_back();
    // Deletes the temporary names ("Kopie entfernt: {path}") and syncs their folders. Throws
    // Error; the journal then finishes the job.
    void delete_aside();

  private:
    const std::vector<JournalRemoval>& removals_;
    StepExecutor& steps_;
};

}  // namespace trelvane
