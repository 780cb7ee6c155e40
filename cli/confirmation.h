#pragma once

#include <string_view>

#include "cli/subcommand.h"

namespace trelvane::cli {

// The options of every command that asks before it changes something.
inline constexpr std::string_view option_yes = "--yes";
inline constexpr std::string_view option_dry_run = "--dry-run";

// A command that would ask (no --yes, no dry run) while standard input is no terminal prints
// no_terminal_text and is refused before anything is touched, not even a log. True when refused.
bool refused_without_terminal(Context& context, bool would_ask, std::string_view no_terminal_text);

// Asks "Bestätigung: {question}" with "[j/N]" on the terminal; true only for j, J, y or Y
// (blanks around it allowed).
bool confirmed_on_terminal(Context& context, std::string_view question);
// Whether the command goes on: with --yes at once, otherwise after a "j" to the question. On any
// other answer it prints stopped_text (which says that nothing was changed) and returns false;
// the command then ends with success, as the user chose so.
bool go_ahead(Context& context, bool yes, std::string_view question, std::string_view stopped_text);

}  // namespace trelvane::cli
