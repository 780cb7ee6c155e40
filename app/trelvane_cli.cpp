// Command-line front of the single-project renamer: the same core operations as the screen,
// with the terminal in place of the message boxes.

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_command.h"
#include "project/cleanup_list.h"
#include "project/program_folder.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"

namespace {

using namespace trelvane;

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_line =
    "Verwendung: trelvane-cli rename [--dry-run] [--yes] PROJEKTORDNER\n";

constexpr std::string_view help_text =
    "Benennt die nummerierten Scans eines Trelvane-Projekts in volle Scan-Namen um, wie der\n"
    "Einzelprojekt-Modus des Programms: <Stammname>_<NN>.lsd und .png, die Scan-Namen und\n"
    "Dateiverweise in der LSDX-Datei und der bereinigte Clustername. Zuerst werden alle\n"
    "geplanten Änderungen gezeigt; nach der Bestätigung wird ein Backup der LSDX-Datei angelegt\n"
    "und der Plan ausgeführt. Jeder Schritt steht in \"renamer.log\" im Projektordner.\n"
    "Die Bereinigungsliste ist \"cluster_cleanup.txt\" im Programmverzeichnis.\n"
    "\n"
    "Optionen:\n"
    "  --dry-run   nur analysieren und die Vorschau zeigen; keine Datei wird umbenannt\n"
    "  --yes       ohne Rückfrage ausführen (nötig, wenn die Standardeingabe kein Terminal "
    "ist)\n"
    "  -h, --help  diese Hilfe zeigen\n"
    "  --          alles Folgende ist der Projektordner, auch wenn es mit - beginnt\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab.\n"
    "\n"
    "Exit-Status: 0 bei Erfolg (auch bei --dry-run oder abgelehnter Rückfrage), 1 wenn der\n"
    "Ordner ungültig ist oder die Analyse oder die Ausführung fehlschlug, 2 bei falschem Aufruf\n"
    "oder wenn ohne Terminal und ohne --yes keine Bestätigung möglich ist.\n";

constexpr std::string_view no_terminal_text =
    "Die Standardeingabe ist kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde geändert. Mit --yes ohne Rückfrage ausführen oder mit --dry-run nur die "
    "Vorschau zeigen.\n";

struct Options {
    bool help = false;
    bool dry_run = false;
    bool yes = false;
    std::string folder;
};

struct UsageError {
    std::string message;
};

bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

// Throws UsageError. Help anywhere wins over everything else.
Options parse_arguments(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (options_ended || !is_option(argument)) {
            positional.push_back(argument);
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
            return options;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--dry-run") {
            options.dry_run = true;
        } else if (argument == "--yes") {
            options.yes = true;
        } else {
            throw UsageError{"Unbekannte Option: " + argument};
        }
    }
    if (positional.empty()) {
        throw UsageError{"Kein Befehl angegeben."};
    }
    if (positional.front() != "rename") {
        throw UsageError{"Unbekannter Befehl: " + positional.front()};
    }
    if (positional.size() < 2) {
        throw UsageError{"Kein Projektordner angegeben."};
    }
    if (positional.size() > 2) {
        throw UsageError{"Nur ein Projektordner ist erlaubt, zu viel: " + positional[2]};
    }
    options.folder = positional[1];
    return options;
}

void show_status(std::string_view status) {
    std::cout << status << '\n' << std::flush;
}

void show_error(std::string_view message) {
    std::cerr << message << '\n' << std::flush;
}

bool is_yes(std::string answer) {
    const std::size_t first = answer.find_first_not_of(" \t\r");
    const std::size_t last = answer.find_last_not_of(" \t\r");
    answer = first == std::string::npos ? std::string() : answer.substr(first, last - first + 1);
    return answer == "j" || answer == "J" || answer == "y" || answer == "Y";
}

bool confirmed_on_terminal(std::size_t plan_size) {
    std::cout << '\n'
              << texts::box_confirm << ": " << confirmation_question(plan_size) << "\n[j/N] "
              << std::flush;
    std::string answer;
    return std::getline(std::cin, answer) && is_yes(answer);
}

// Prints what the screen would show after an analysis; true when a plan is ready.
bool report_analysis(const SingleProjectAnalysis& analysis) {
    if (analysis.info_text) {
        std::cout << *analysis.info_text << "\n\n";
    }
    switch (analysis.outcome) {
        case AnalysisOutcome::planned:
            std::cout << analysis.preview_text << '\n';
            break;
        case AnalysisOutcome::no_pointcloud:
            show_error(texts::no_pointcloud);
            break;
        case AnalysisOutcome::no_lsdx:
            show_error(texts::no_lsdx);
            break;
        case AnalysisOutcome::failed:
            show_error(std::string(texts::analysis_error_prefix) + analysis.error);
            break;
    }
    show_status(analysis_status_text(analysis));
    return analysis.outcome == AnalysisOutcome::planned;
}

int execute(const SingleProjectAnalysis& analysis) {
    show_status(texts::status_executing);
    const ExecutionResult result = execute_single_project_plan(analysis.plan, *analysis.log);
    if (!result.succeeded) {
        show_error(std::string(texts::execution_error_prefix) + result.error);
        show_status(texts::status_execution_failed);
        return exit_failure;
    }
    show_status(texts::status_executed);
    std::cout << texts::execution_done << '\n';
    return exit_success;
}

int run_rename(const Options& options) {
    // Asked before anything is touched, so a refusal leaves even the project log alone.
    if (!options.dry_run && !options.yes && isatty(STDIN_FILENO) == 0) {
        std::cerr << no_terminal_text << std::flush;
        return exit_usage;
    }
    std::vector<std::string> cleanup_strings;
    load_cleanup_config(cleanup_strings, program_folder(), std::cout);
    if (!is_existing_folder_entry(options.folder)) {
        show_error(texts::invalid_folder);
        return exit_failure;
    }
    show_status(texts::status_analysing);
    const SingleProjectAnalysis analysis =
        analyze_single_project(options.folder, cleanup_strings, std::cout);
    if (!report_analysis(analysis)) {
        return exit_failure;
    }
    if (options.dry_run) {
        std::cout << "Probelauf (--dry-run): keine Änderung wurde ausgeführt.\n";
        return exit_success;
    }
    if (!options.yes && !confirmed_on_terminal(analysis.plan.size())) {
        std::cout << "Abgebrochen: keine Änderung wurde ausgeführt.\n";
        return exit_success;
    }
    return execute(analysis);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "batch") {
        return trelvane::cli::run_batch_command(
            std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout, std::cerr,
            isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0);
    }
    try {
        const Options options = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << usage_line << "       trelvane-cli --help\n\n" << help_text;
            return exit_success;
        }
        return run_rename(options);
    } catch (const UsageError& error) {
        std::cerr << "trelvane-cli: " << error.message << '\n'
                  << usage_line << "Hilfe: trelvane-cli --help\n";
        return exit_usage;
    } catch (const std::exception& error) {
        show_error(std::string("Fehler: ") + error.what());
        return exit_failure;
    }
}
