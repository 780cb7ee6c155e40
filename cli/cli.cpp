/*
 * Turns the argument list into a call, runs it and maps the outcome to an exit status. Parsing
 * goes through the arguments once and collects name, operands and options; whether the options fit
 * the subcommand is checked only at the end, since its name may follow them. Wrong calls travel as
 * UsageError, from the parser or from a subcommand, up to run, which prints the usage that fits.
 */
#include "cli/cli.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "cli/help_command.h"
#include "cli/subcommand.h"
#include "trelvane_version.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view program = "trelvane-cli";

// A lone "-" is an operand. "--" passes as an option here, so callers have to treat it themselves.
bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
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

// The subcommand's name in a call: its first argument that is no option, or the one after "--"
// when none came before it.
std::optional<std::string> command_name(const std::vector<std::string>& args) {
    // Judges no option, known or not, so it also works on calls the parser has refused. For "--
    // --x" it returns "--x".
    bool options_ended = false;
    for (const std::string& argument : args) {
        if (options_ended || !is_option(argument)) {
            return argument;
        }
        options_ended = argument == "--";
    }
    return std::nullopt;
}

enum class Request { help, version, subcommand };

// The command points into the subcommand table and is not owned. For a version request it stays
// null; for a subcommand request parse_call has set it before returning.
struct ParsedCall {
    Request request = Request::subcommand;
    const Subcommand* command = nullptr;  // for help: the one asked about, nullptr for all
    Invocation invocation;
};

const Subcommand& named_subcommand(const std::string& name) {
    const Subcommand* command = find_subcommand(name);
    if (command == nullptr) {
        throw UsageError{"Unbekannter Befehl: " + name};
    }
    return *command;
}

// Throws UsageError. Help or version anywhere before "--" win over what follows them; the help
// is that of the subcommand the call names, wherever its name stands.
ParsedCall parse_call(const std::vector<std::string>& args) {
    ParsedCall call;
    std::optional<std::string> name;
    bool options_ended = false;
    for (const std::string& argument : args) {
        if (options_ended || !is_option(argument)) {
            // The first argument that is no option becomes the name, later ones operands, so
            // "--yes batch A" and "batch A --yes" mean the same.
            if (!name) {
                name = argument;
            } else {
                call.invocation.operands.push_back(argument);
            }
        } else if (is_help(argument)) {
            call.request = Request::help;
            // Searches the whole list again, because the name may still lie ahead, as in "--help
            // batch". An unknown name throws here instead of falling back to the overview.
            const std::optional<std::string> topic = command_name(args);
            call.command = topic ? &named_subcommand(*topic) : nullptr;
            return call;
        } else if (argument == "--version") {
            call.request = Request::version;
            return call;
        } else if (argument == "--") {
            options_ended = true;
        } else if (is_known_option(argument)) {
            // Accepted for now if any subcommand takes it. "--yes check A" passes here and is
            // refused by the loop below, once the name is known.
            call.invocation.options.insert(argument);
        } else {
            throw UsageError{"Unbekannte Option: " + argument};
        }
    }
    if (!name) {
        throw UsageError{"Kein Befehl angegeben."};
    }
    call.command = &named_subcommand(*name);
    for (const std::string& option : call.invocation.options) {
        if (!takes_option(*call.command, option)) {
            throw UsageError{"Unbekannte Option: " + option};
        }
    }
    return call;
}

// A wrong call of a known subcommand shows that one's usage, any other call every form.
void report_usage_error(const std::vector<std::string>& args, const UsageError& error,
                        std::ostream& err) {
    // The parsed call is lost with the exception, so the name is looked up anew from the
    // arguments.
    const std::optional<std::string> name = command_name(args);
    const Subcommand* command = name ? find_subcommand(*name) : nullptr;
    err << program << ": " << error.message << '\n';
    if (command != nullptr) {
        err << "Verwendung: " << program << ' ' << command->usage << '\n'
            << "Hilfe: " << program << ' ' << command->name << " --help\n";
    } else {
        err << usage_lines() << "Hilfe: " << program << " --help\n";
    }
    err << std::flush;
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, Terminals terminals) {
    try {
        const ParsedCall call = parse_call(args);
        switch (call.request) {
            case Request::help:
                out << (call.command != nullptr ? command_help_text(*call.command)
                                                : overview_text());
                return exit_success;
            case Request::version:
                out << program << ' ' << program_version << '\n';
                return exit_success;
            // Leaves the switch with the command set, which makes the dereference below valid.
            case Request::subcommand:
                break;
        }
        Context context{in, out, err, terminals};
        return call.command->run(call.invocation, context);
    } catch (const UsageError& error) {
        // Also reached from inside a subcommand: run_help throws the same type for an unknown
        // name.
        report_usage_error(args, error, err);
        return exit_usage;
    } catch (const std::exception& error) {
        err << "Fehler: " << error.what() << '\n' << std::flush;
        return exit_failure;
    }
}

}  // namespace trelvane::cli
