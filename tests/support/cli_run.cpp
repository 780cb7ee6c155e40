/*
 * Runs the command line inside the test process, with string streams in place of the standard
 * ones, and returns its status with both outputs.
 */
#include "tests/support/cli_run.h"

#include <sstream>

namespace trelvane::testing {

CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input,
               cli::Terminals terminals) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.status = cli::run(arguments, in, out, err, terminals);
    run.out = out.str();
    run.err = err.str();
    return run;
}

CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input, bool terminal) {
    // One flag fills both fields, so true becomes Terminals{true, true}.
    return run_cli(arguments, input, cli::Terminals{terminal, terminal});
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace trelvane::testing
