#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace trelvane::cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// The whole command line tool: args without the program name, the three streams, and whether
// the standard input is a terminal (a confirmation can only be asked there). Returns the exit
// status. Never throws.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool is_terminal);

}  // namespace trelvane::cli
