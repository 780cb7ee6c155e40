#pragma once

#include <istream>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace trelvane::cli {

// What a subcommand is given to work with.
struct Context {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    Terminals terminals;
};

// The arguments after the subcommand's name, options parsed against its own list.
struct Invocation {
    std::set<std::string, std::less<>> options;  // e.g. "--yes"
    std::vector<std::string> operands;           // everything else, in order

    bool has(std::string_view option) const { return options.contains(option); }
};

// A wrong call: "trelvane-cli: {message}", the usage lines and exit status 2.
struct UsageError {
    std::string message;
};

// One entry of the subcommand table. A new subcommand is one more entry in subcommands().
struct Subcommand {
    std::string_view name;
    std::string_view usage;    // after "trelvane-cli ", e.g. "rename [--dry-run] PROJEKTORDNER"
    std::string_view summary;  // its line in the overview, e.g. "ein Projekt prüfen"
    std::span<const std::string_view> options;  // the long options it takes
    std::string_view help;                      // what "CMD --help" shows under its usage line
    int (*run)(const Invocation& invocation, Context& context);  // may throw UsageError
};

std::span<const Subcommand> subcommands();

// The entry of that name, or nullptr.
const Subcommand* find_subcommand(std::string_view name);

// The one operand of a subcommand that takes exactly one, named what ("Hauptordner"); throws
// UsageError "Kein {what} angegeben." or "Nur ein {what} ist erlaubt, zu viel: {second}".
const std::string& single_operand(const Invocation& invocation, std::string_view what);

// The one project folder of a subcommand that takes exactly one; throws UsageError otherwise.
const std::string& single_project_folder(const Invocation& invocation);

}  // namespace trelvane::cli
