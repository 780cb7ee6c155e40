#pragma once

#include <string>

#include "screens/dialogs.h"

class QWidget;

namespace trelvane {

enum class InterruptedRunAnswer {
    go_on,      // no journal, or the run was recovered the way the user chose
    cancelled,  // the user left the project as it is
    failed,     // the journal could not be read, or recovery refused or failed (shown in a box)
};

// Before anything else looks at a project that holds the journal of an interrupted run, the
// question box "Unterbrochener Lauf gefunden" offers "Zurückrollen", "Abschließen" (where
// possible) and "Abbrechen", and the choice is carried out; the outcome is told in a box.
InterruptedRunAnswer settle_interrupted_run(Dialogs& dialogs, QWidget* window,
                                            const std::string& project_root);

}  // namespace trelvane
