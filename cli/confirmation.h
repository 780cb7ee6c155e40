#pragma once

#include <string_view>

#include "cli/subcommand.h"

namespace trelvane::cli {

// Asks "Bestätigung: {question}" with "[j/N]" on the terminal; true only for j, J, y or Y
// (blanks around it allowed).
bool confirmed_on_terminal(Context& context, std::string_view question);

}  // namespace trelvane::cli
