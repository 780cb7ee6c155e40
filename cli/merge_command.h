#pragma once

#include "cli/subcommand.h"

namespace trelvane::cli {

// "merge": the project merger with the terminal in place of the message boxes.
Subcommand merge_subcommand();

}  // namespace trelvane::cli
