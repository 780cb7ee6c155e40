#pragma once

#include <ostream>
#include <string>

#include "screens/dialogs.h"

namespace trelvane {

// What the shell hands every screen, so that no screen reaches for the program folder or the
// standard streams itself and tests can give each screen its own.
struct ScreenServices {
    Dialogs& dialogs;
    std::string program_folder;  // where the cleanup list "cluster_cleanup.txt" is read
    std::ostream& console;       // the cleanup list's load lines, the scan-name reader's line
};

}  // namespace trelvane
