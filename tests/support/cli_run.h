#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace trelvane::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command line in-process, with standard input from input and the given streams terminals.
CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input,
               cli::Terminals terminals);
// The same with either every stream a terminal or none, as a run from a shell mostly is.
CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {},
               bool terminal = false);

// Whether part stands anywhere in an output text.
bool contains(std::string_view text, std::string_view part);

}  // namespace trelvane::testing
