/*
 * Composes the help texts from the subcommand table, so a new entry there appears in the overview
 * and the usage without a change here. The same functions serve the help command, the --help
 * option and the report of a wrong call, which keeps their wording equal. They only return text;
 * run_help alone writes to a stream.
 */
#include "cli/help_command.h"

#include <algorithm>
#include <vector>

#include "cli/cli.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view program = "trelvane-cli";
constexpr std::string_view usage_prefix = "Verwendung: ";
constexpr std::string_view usage_indent = "       ";

constexpr std::string_view overview_tail =
    "\n"
    "Optionen:\n"
    "  -h, --help  diese Übersicht zeigen, nach einem Befehl dessen Hilfe\n"
    "  --version   die Programmversion zeigen\n"
    "  --          alles Folgende ist ein Operand des Befehls, auch wenn es mit - beginnt\n"
    "\n"
    "Exit-Status: 0 bei Erfolg, 1 bei Fehlschlag oder Befund, 2 bei falschem Aufruf.\n"
    "\n"
    "Die Hilfe zu einem Befehl: trelvane-cli help BEFEHL; das Handbuch: man trelvane-cli.\n";

constexpr std::string_view help_help =
    "Zeigt die Hilfe zu BEFEHL, dieselbe wie trelvane-cli BEFEHL --help; ohne BEFEHL die\n"
    "Übersicht aller Befehle wie trelvane-cli --help. Alles Weitere steht im Handbuch:\n"
    "man trelvane-cli.\n"
    "\n"
    "Exit-Status: 0, 2 bei einem unbekannten Befehl oder falschem Aufruf.\n";

std::string usage_line(const Subcommand& command) {
    return std::string(program) + " " + std::string(command.usage);
}

int run_help(const Invocation& invocation, Context& context) {
    if (invocation.operands.empty()) {
        context.out << overview_text();
        return exit_success;
    }
    // Reached only with at least one operand, since the overview above has taken the empty case.
    const std::string& name = single_operand(invocation, "Befehl");
    const Subcommand* command = find_subcommand(name);
    if (command == nullptr) {
        // Thrown rather than printed, so that run adds the usage and returns status 2 as for other
        // wrong calls.
        throw UsageError{"Unbekannter Befehl: " + name};
    }
    context.out << command_help_text(*command);
    return exit_success;
}

}  // namespace

std::string usage_lines() {
    std::vector<std::string> forms;
    for (const Subcommand& command : subcommands()) {
        forms.push_back(usage_line(command));
    }
    // These two forms belong to no subcommand, so they are added by hand after the table's.
    forms.push_back(std::string(program) + " --help");
    forms.push_back(std::string(program) + " --version");
    std::string lines;
    for (const std::string& form : forms) {
        // Still empty only for the first form, which gets the heading; the others are indented.
        lines += lines.empty() ? usage_prefix : usage_indent;
        lines += form + "\n";
    }
    return lines;
}

std::string overview_text() {
    const std::span<const Subcommand> table = subcommands();
    // The longest name sets the column. With a longest name of 7 characters, "help" is followed by
    // 7 + 2 - 4 = 5 blanks, and the longest itself by two, so the subtraction cannot go below
    // zero.
    std::size_t width = 0;
    for (const Subcommand& command : table) {
        width = std::max(width, command.name.size());
    }
    std::string text = usage_lines() + "\nBefehle:\n";
    for (const Subcommand& command : table) {
        text +=
            "  " + std::string(command.name) + std::string(width + 2 - command.name.size(), ' ');
        text += std::string(command.summary) + "\n";
    }
    return text + std::string(overview_tail);
}

std::string command_help_text(const Subcommand& command) {
    return std::string(usage_prefix) + usage_line(command) + "\n\n" + std::string(command.help);
}

// The empty option list makes the parser refuse "help --yes", although --yes is known to another
// subcommand.
Subcommand help_subcommand() {
    return {"help", "help [BEFEHL]", "die Hilfe zu einem Befehl zeigen", {}, help_help, &run_help};
}

}  // namespace trelvane::cli
