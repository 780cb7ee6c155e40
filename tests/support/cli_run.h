#pragma once

#include <string>
#include <vector>

namespace trelvane::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command line in-process, with standard input from input and a terminal or not.
CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {},
               bool terminal = false);

}  // namespace trelvane::testing
