#include "cli/batch_command.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "project/cleanup_list.h"
#include "project/program_folder.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "rename/batch_texts.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"

namespace trelvane::cli {

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_line =
    "Verwendung: trelvane-cli batch [--dry-run] [--yes] HAUPTORDNER\n";

constexpr std::string_view help_text =
    "Benennt die Scans aller Trelvane-Projekte um, die direkt im Hauptordner liegen, wie der\n"
    "Batch-Modus des Programms: jedes Projekt erhält volle Scan-Namen <Projekt>_<NN> für .lsd,\n"
    ".png und die LSDX-Datei und den bereinigten Clusternamen. Zuerst werden die gefundenen\n"
    "Projekte gezeigt; nach der Bestätigung wird jedes Projekt mit einem Backup seiner\n"
    "LSDX-Datei vollständig oder gar nicht umbenannt. Jedes Projekt schreibt \"renamer.log\" in\n"
    "seinen Ordner, der Lauf \"batch_summary.log\" in den Hauptordner.\n"
    "Die Bereinigungsliste ist \"cluster_cleanup.txt\" im Programmverzeichnis.\n"
    "\n"
    "Optionen:\n"
    "  --dry-run   nur die gefundenen Projekte zeigen; nichts wird verändert\n"
    "  --yes       ohne Rückfrage ausführen (nötig ohne Terminal)\n"
    "  -h, --help  diese Hilfe zeigen\n"
    "  --          alles Folgende ist der Hauptordner, auch wenn es mit - beginnt\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab.\n"
    "\n"
    "Exit-Status: 0 wenn alle Projekte erfolgreich waren (auch bei --dry-run, abgelehnter\n"
    "Rückfrage oder ohne Projekte), 1 wenn ein Projekt fehlschlug oder der Lauf nicht beginnen\n"
    "konnte, 2 bei falschem Aufruf oder wenn ohne Terminal und ohne --yes keine Bestätigung\n"
    "möglich ist.\n";

constexpr std::string_view no_terminal_text =
    "Kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde verändert. Mit --yes ohne Rückfrage ausführen oder mit --dry-run nur die "
    "gefundenen Projekte zeigen.\n";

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
        throw UsageError{"Kein Hauptordner angegeben."};
    }
    if (positional.size() > 1) {
        throw UsageError{"Nur ein Hauptordner ist erlaubt, zu viel: " + positional[1]};
    }
    options.folder = positional.front();
    return options;
}

// Characters on screen, for the table's columns: UTF-8 continuation bytes take no room.
std::size_t display_width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string padded(std::string_view text, std::size_t width) {
    return std::string(text) + std::string(width - std::min(width, display_width(text)), ' ');
}

void print_projects(std::ostream& out, const std::vector<ProjectRecord>& projects) {
    std::size_t name_width = display_width("Projekt");
    std::size_t cluster_width = display_width("Clustername");
    for (const ProjectRecord& record : projects) {
        name_width = std::max(name_width, display_width(record.name));
        cluster_width = std::max(cluster_width, display_width(record.cluster_name));
    }
    out << padded("Projekt", name_width) << "  " << padded("Clustername", cluster_width)
        << "  Scans\n";
    for (const ProjectRecord& record : projects) {
        out << padded(record.name, name_width) << "  " << padded(record.cluster_name, cluster_width)
            << "  " << record.scan_count << '\n';
    }
}

bool is_yes(std::string answer) {
    const std::size_t first = answer.find_first_not_of(" \t\r");
    const std::size_t last = answer.find_last_not_of(" \t\r");
    answer = first == std::string::npos ? std::string() : answer.substr(first, last - first + 1);
    return answer == "j" || answer == "J" || answer == "y" || answer == "Y";
}

bool confirmed(std::istream& in, std::ostream& out, std::size_t count) {
    out << '\n'
        << texts::box_confirm << ": " << batch_confirmation_question(count) << "\n[j/N] "
        << std::flush;
    std::string answer;
    return std::getline(in, answer) && is_yes(answer);
}

// The run's lines as they come; on a terminal one progress line below them, redrawn in place.
class RunPrinter {
  public:
    RunPrinter(std::ostream& out, bool is_terminal) : out_(out), is_terminal_(is_terminal) {}

    BatchRunObserver observer() {
        BatchRunObserver observer;
        observer.on_view_line = [this](const std::string& line) { print_line(line); };
        if (is_terminal_) {
            observer.on_progress = [this](double percent, const std::string& label) {
                progress_ = progress_text(percent, label);
                draw_progress();
            };
        }
        return observer;
    }

    // Takes the progress line away once the run is over.
    void finish() {
        if (progress_) {
            out_ << "\r\033[K" << std::flush;
            progress_.reset();
        }
    }

  private:
    static std::string progress_text(double percent, const std::string& label) {
        constexpr int bar_length = 20;
        const int filled = static_cast<int>(percent / 100.0 * bar_length);
        return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar_length - filled), '-') + "] " +
               std::to_string(static_cast<int>(percent)) + "%";
    }

    void print_line(const std::string& line) {
        if (progress_) {
            out_ << "\r\033[K";
        }
        out_ << line << '\n';
        draw_progress();
    }

    void draw_progress() {
        if (progress_) {
            out_ << "\r\033[K" << *progress_;
        }
        out_ << std::flush;
    }

    std::ostream& out_;
    bool is_terminal_;
    std::optional<std::string> progress_;
};

int run(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
        bool is_terminal) {
    // Asked before anything is touched, so a refusal leaves even the logs alone.
    if (!options.dry_run && !options.yes && !is_terminal) {
        err << no_terminal_text << std::flush;
        return exit_usage;
    }
    std::vector<std::string> cleanup_strings;
    load_cleanup_config(cleanup_strings, program_folder(), out);
    if (!is_existing_folder_entry(options.folder)) {
        err << batch_texts::invalid_folder << '\n';
        return exit_failure;
    }
    const BatchSearch search = search_batch_projects(options.folder, cleanup_strings);
    if (search.error) {
        err << batch_texts::search_error_prefix << *search.error << '\n';
        return exit_failure;
    }
    out << projects_found_text(search.projects.size()) << '\n';
    if (search.projects.empty()) {
        return exit_success;
    }
    print_projects(out, search.projects);
    if (options.dry_run) {
        out << "Probelauf (--dry-run): kein Projekt wurde verändert.\n";
        return exit_success;
    }
    if (!options.yes && !confirmed(in, out, search.projects.size())) {
        out << "Abgebrochen: kein Projekt wurde verändert.\n";
        return exit_success;
    }
    out << '\n';
    RunPrinter printer(out, is_terminal);
    const BatchRunResult result =
        run_batch(options.folder, search.projects, cleanup_strings, printer.observer());
    printer.finish();
    if (!result.started) {
        err << texts::box_error << ": " << result.start_error << '\n';
        return exit_failure;
    }
    out << '\n' << batch_texts::done_title << ": " << batch_done_text(result) << '\n';
    return result.failed == 0 ? exit_success : exit_failure;
}

}  // namespace

int run_batch_command(const std::vector<std::string>& arguments, std::istream& in,
                      std::ostream& out, std::ostream& err, bool is_terminal) {
    try {
        const Options options = parse_arguments(arguments);
        if (options.help) {
            out << usage_line << "\n" << help_text;
            return exit_success;
        }
        return run(options, in, out, err, is_terminal);
    } catch (const UsageError& error) {
        err << "trelvane-cli: " << error.message << '\n'
            << usage_line << "Hilfe: trelvane-cli batch --help\n";
        return exit_usage;
    }
}

}  // namespace trelvane::cli
