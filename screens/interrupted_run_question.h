#pragma once

#include <functional>
#include <string>

#include "screens/background_run.h"
#include "screens/dialogs.h"

class QWidget;

namespace trelvane {

enum class InterruptedRunAnswer {
    go_on,      // no journal, or the run was recovered the way the user chose
    cancelled,  // the user left the project as it is
    failed,     // the journal could not be read, or recovery refused or failed (shown in a box)
};

// Where a screen carries out a chosen recovery: its worker, its boxes, and how it takes and
// gives back input around the run.
struct RecoveryWork {
    BackgroundRun& run;
    Dialogs& dialogs;
    QWidget* window;
    std::function<void()> lock;
    std::function<void()> unlock;
};

// Before anything else looks at a project that holds the journal of an interrupted run, the
// question box "Unterbrochener Lauf gefunden" offers "Zurückrollen", "Abschließen" (where
// possible) and "Abbrechen", and the choice is carried out; the outcome is told in a box. Reading
// the journal and the recovery, which changes the disk, go on the screen's worker while the
// screen takes no input; the question and the boxes stay on the interface thread, and answered
// gets the answer there.
void settle_interrupted_run_on_worker(const RecoveryWork& work, const std::string& project_root,
                                      std::function<void(InterruptedRunAnswer)> answered);

}  // namespace trelvane
