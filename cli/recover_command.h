#pragma once

#include <string>

#include "cli/subcommand.h"

namespace trelvane::cli {

// "recover": reports or recovers the interrupted run of a project.
Subcommand recover_subcommand();

// "Wiederherstellen mit: trelvane-cli recover [--rollback | --finish] {folder}", for the
// subcommands that refuse a project with a journal.
std::string recover_hint(const std::string& folder);

}  // namespace trelvane::cli
