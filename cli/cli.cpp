#include "cli/cli.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "cli/subcommand.h"
#include "trelvane_version.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view program = "trelvane-cli";

bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

const Subcommand* find_subcommand(std::string_view name) {
    const std::span<const Subcommand> table = subcommands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Subcommand& entry) { return entry.name == name; });
    return found == table.end() ? nullptr : &*found;
}

bool takes_option(const Subcommand& command, std::string_view option) {
    return std::find(command.options.begin(), command.options.end(), option) !=
           command.options.end();
}

// Known to any subcommand: which one takes it is checked once the subcommand is known.
bool is_known_option(std::string_view option) {
    const std::span<const Subcommand> table = subcommands();
    return std::any_of(table.begin(), table.end(),
                       [&](const Subcommand& entry) { return takes_option(entry, option); });
}

// "Verwendung: trelvane-cli <first>", then the other forms under it.
std::string usage_lines() {
    std::string lines;
    for (const Subcommand& command : subcommands()) {
        lines += lines.empty() ? "Verwendung: " : "       ";
        lines += std::string(program) + " " + std::string(command.usage) + "\n";
    }
    return lines;
}

std::string help_text() {
    std::string text = usage_lines();
    text += "       " + std::string(program) + " --help\n";
    text += "       " + std::string(program) + " --version\n";
    for (const Subcommand& command : subcommands()) {
        text += '\n';
        text += command.help;
    }
    return text;
}

enum class Request { help, version, subcommand };

struct ParsedCall {
    Request request = Request::subcommand;
    const Subcommand* command = nullptr;
    Invocation invocation;
};

// Throws UsageError. Help or version anywhere before "--" win over what follows them.
ParsedCall parse_call(const std::vector<std::string>& args) {
    ParsedCall call;
    std::optional<std::string> name;
    bool options_ended = false;
    for (const std::string& argument : args) {
        if (options_ended || !is_option(argument)) {
            if (!name) {
                name = argument;
            } else {
                call.invocation.operands.push_back(argument);
            }
        } else if (is_help(argument)) {
            call.request = Request::help;
            return call;
        } else if (argument == "--version") {
            call.request = Request::version;
            return call;
        } else if (argument == "--") {
            options_ended = true;
        } else if (is_known_option(argument)) {
            call.invocation.options.insert(argument);
        } else {
            throw UsageError{"Unbekannte Option: " + argument};
        }
    }
    if (!name) {
        throw UsageError{"Kein Befehl angegeben."};
    }
    call.command = find_subcommand(*name);
    if (call.command == nullptr) {
        throw UsageError{"Unbekannter Befehl: " + *name};
    }
    for (const std::string& option : call.invocation.options) {
        if (!takes_option(*call.command, option)) {
            throw UsageError{"Unbekannte Option: " + option};
        }
    }
    return call;
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, Terminals terminals) {
    try {
        const ParsedCall call = parse_call(args);
        switch (call.request) {
            case Request::help:
                out << help_text();
                return exit_success;
            case Request::version:
                out << program << ' ' << program_version << '\n';
                return exit_success;
            case Request::subcommand:
                break;
        }
        Context context{in, out, err, terminals};
        return call.command->run(call.invocation, context);
    } catch (const UsageError& error) {
        err << program << ": " << error.message << '\n'
            << usage_lines() << "Hilfe: " << program << " --help\n"
            << std::flush;
        return exit_usage;
    } catch (const std::exception& error) {
        err << "Fehler: " << error.what() << '\n' << std::flush;
        return exit_failure;
    }
}

}  // namespace trelvane::cli
