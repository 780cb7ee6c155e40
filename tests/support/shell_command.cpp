/*
 * Runs a command line through popen, gathers its merged output until end of file, and takes the
 * status from pclose; the check for a program is one such run.
 */
#include "tests/support/shell_command.h"

#include <array>
#include <cstdio>

namespace trelvane::testing {

ShellResult run_shell(const std::string& command, int timeout_seconds) {
    ShellResult result;
    const std::string line =
        "timeout " + std::to_string(timeout_seconds) + " sh -c '" + command + "' 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        // The status is still -1 here, so a failed popen cannot pass for success.
        return result;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        result.output += buffer.data();
    }
    result.status = ::pclose(pipe);
    return result;
}

bool has_program(const std::string& program) {
    return run_shell("command -v " + program).status == 0;
}

}  // namespace trelvane::testing
