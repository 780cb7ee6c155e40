/*
 * Helps tests start the command-line program as a process and read how it ended.
 */
#include "tests/support/cli_program.h"

#include <sys/wait.h>

#include <cstdlib>

namespace trelvane::testing {

std::string cli_path() {
    const char* bin = std::getenv("TRELVANE_BIN_DIR");
    // Without the variable the program is looked for in the current directory, as
    // "./trelvane-cli".
    return std::string(bin != nullptr ? bin : ".") + "/trelvane-cli";
}

int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

std::vector<char*> argv_of(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        // data() is writable and null-terminated, as exec needs.
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace trelvane::testing
