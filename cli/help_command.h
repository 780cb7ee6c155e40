#pragma once

#include <string>

#include "cli/subcommand.h"

namespace trelvane::cli {

// What "trelvane-cli --help" shows: the usage lines, one line per subcommand, the options that
// hold anywhere, the exit statuses and where the rest is explained. Fits a terminal.
std::string overview_text();

// What "trelvane-cli CMD --help" and "trelvane-cli help CMD" show: CMD's usage line and its help.
std::string command_help_text(const Subcommand& command);

// "Verwendung: trelvane-cli <first form>", then the other forms under it, one a line.
std::string usage_lines();

// "help": the help of one subcommand, or the overview.
Subcommand help_subcommand();

}  // namespace trelvane::cli
