#include "tests/support/cli_run.h"

#include <sstream>

#include "cli/cli.h"

namespace trelvane::testing {

CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input, bool terminal) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.status = cli::run(arguments, in, out, err, terminal);
    run.out = out.str();
    run.err = err.str();
    return run;
}

}  // namespace trelvane::testing
