#pragma once

#include <string>
#include <vector>

#include "journal/run_outcome.h"
#include "recovery/interrupted_run.h"

namespace trelvane {

enum class RecoveryAction {
    roll_back,  // "Zurückrollen": old names, copies removed, LSDX from the backup
    finish,     // "Abschließen" (renaming runs): remaining renames, LSDX rewritten
};

// The message: refused or incomplete, the German text for the user; done, why the history of
// the run could not be settled (the project is consistent, the journal gone), empty when it was.
struct RecoveryResult : RunResult {
    std::vector<std::string> mismatches;  // refused: each disagreement
    // done: false when the history could not be settled (a finished undo's used-up history
    // or a rolled-back run's history still stands).
    bool history_settled = true;
};

// Recovers the interrupted run of a project the way the user chose. Decides from the journal
// and the disk alone, so running it again after an interruption of its own goes on where it
// stopped. Never replaces a file (every rename is a no-replace rename), deletes only the run's
// own copies (its temporary names, or destinations that match their source in size and
// modification time), and restores the LSDX through the atomic save. Each step is logged to
// the log the journal names (the project log, or the merge log of the run). Never throws.
RecoveryResult recover_interrupted_run(const std::string& project_root, RecoveryAction action);
// The same for a run just examined (examine_interrupted_run), so that a front that showed the
// examination acts on what it showed.
RecoveryResult recover_examined_run(const InterruptedRun& run, RecoveryAction action);

}  // namespace trelvane
