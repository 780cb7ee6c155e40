#pragma once

#include <string>

namespace trelvane::testing {

struct ShellResult {
    int status = -1;     // as pclose gives it; 0 for success
    std::string output;  // standard output and error together
};

// Runs command through sh with a timeout, so that a driver or server that hangs fails its step
// only. The command must not hold a single quote.
ShellResult run_shell(const std::string& command, int timeout_seconds = 30);

bool has_program(const std::string& program);

}  // namespace trelvane::testing
