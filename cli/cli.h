#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace trelvane::cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// Which standard streams are terminals; two facts, since either may be redirected alone.
struct Terminals {
    bool input = false;  // standard input: only there can a confirmation be asked
    bool error = false;  // standard error: only there is a progress line drawn in place
};

// The whole command line tool: args without the program name, the three streams, and which of
// them are terminals. Returns the exit status. Never throws.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, Terminals terminals);

}  // namespace trelvane::cli
