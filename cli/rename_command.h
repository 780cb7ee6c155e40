#pragma once

#include "cli/subcommand.h"

namespace trelvane::cli {

// "rename": the single-project renamer with the terminal in place of the message boxes.
Subcommand rename_subcommand();

}  // namespace trelvane::cli
