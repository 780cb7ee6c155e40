#pragma once

#include "cli/subcommand.h"

namespace trelvane::cli {

// "undo": undoes the last finished run of a project.
Subcommand undo_subcommand();

}  // namespace trelvane::cli
