#pragma once

#include <string>
#include <string_view>

#include "cli/subcommand.h"

namespace trelvane::cli {

// "j", "J", "y" or "Y", blanks around it allowed; every other answer is a no.
bool is_yes(std::string answer);

// "Bestätigung: {question}" and "[j/N] " on the terminal; true when the user answered yes.
bool confirmed_on_terminal(Context& context, std::string_view question);

}  // namespace trelvane::cli
