#pragma once

#include "cli/subcommand.h"

namespace trelvane::cli {

// "batch": the batch renamer's search and run, with the terminal in place of the screen.
Subcommand batch_subcommand();

}  // namespace trelvane::cli
