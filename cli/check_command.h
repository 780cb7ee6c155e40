#pragma once

#include "cli/subcommand.h"

namespace trelvane::cli {

// "check": the read-only project check, one finding a line or a JSON array.
Subcommand check_subcommand();

}  // namespace trelvane::cli
