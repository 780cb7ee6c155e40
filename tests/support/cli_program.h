#pragma once

#include <string>
#include <vector>

namespace trelvane::testing {

// The trelvane-cli the build made (in TRELVANE_BIN_DIR), for tests that start it as a process.
std::string cli_path();

// The exit status of a process from its wait status, -1 when a signal ended it.
int exit_status(int wait_status);

// The program's argument list for an exec call: pointers into strings, which must outlive it,
// ended by a null pointer.
std::vector<char*> argv_of(std::vector<std::string>& strings);

}  // namespace trelvane::testing
