#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace trelvane::cli {

// "trelvane-cli batch [--dry-run] [--yes] HAUPTORDNER": the batch renamer's search and run on
// the command line. arguments are those after "batch"; is_terminal tells whether a person sits
// at in and out (asked questions, progress line). Returns the exit status: 0 when every project
// succeeded (or nothing was to be done), 1 when any failed or the run could not start, 2 for
// wrong usage or a missing confirmation.
int run_batch_command(const std::vector<std::string>& arguments, std::istream& in,
                      std::ostream& out, std::ostream& err, bool is_terminal);

}  // namespace trelvane::cli
