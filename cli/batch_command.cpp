/*
 * Runs one batch call from parsed arguments to exit status. The main folder is searched first, and
 * what the search finds is shown as a table before anything is asked; the same project records
 * then go into the run. Only the last stage, after the dry run and the confirmation have had their
 * chance to end the call, reaches run_batch. While that runs, a printer receives its lines and
 * progress through callbacks and keeps the output and error streams from writing into each other.
 */
#include "cli/batch_command.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cli/cli.h"
#include "cli/confirmation.h"
#include "cli/interrupt_stop.h"
#include "cli/recover_command.h"
#include "journal/journal_refusal.h"
#include "project/cleanup_list.h"
#include "project/name_text.h"
#include "project/program_folder.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "rename/batch_texts.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view batch_options[] = {option_dry_run, option_yes};

// The exit statuses promised here are decided by the returns in run_batch_command, so the two have
// to change together.
constexpr std::string_view batch_help =
    "batch: benennt die Scans aller Trelvane-Projekte um, die direkt im Hauptordner liegen, wie\n"
    "der Batch-Modus des Programms: jedes Projekt erhält volle Scan-Namen <Projekt>_<NN> für\n"
    ".lsd, .png und die LSDX-Datei und den bereinigten Clusternamen. Zuerst werden die\n"
    "gefundenen Projekte gezeigt; nach der Bestätigung wird jedes Projekt mit einem Backup seiner\n"
    "LSDX-Datei vollständig oder gar nicht umbenannt. Jedes Projekt schreibt \"renamer.log\" in\n"
    "seinen Ordner, der Lauf \"batch_summary.log\" in den Hauptordner. Ein Eintrag, der als\n"
    "Verweis zu einem Ordner außerhalb des Hauptordners führt, wird übersprungen.\n"
    "Die Bereinigungsliste ist \"cluster_cleanup.txt\" im Programmverzeichnis.\n"
    "\n"
    "Optionen:\n"
    "  --dry-run   nur die gefundenen Projekte zeigen; nichts wird verändert\n"
    "  --yes       ohne Rückfrage ausführen (nötig ohne Terminal)\n"
    "  -h, --help  diese Hilfe zeigen\n"
    "  --version   die Programmversion zeigen\n"
    "  --          alles Folgende ist der Hauptordner, auch wenn es mit - beginnt\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab.\n"
    "\n"
    "Exit-Status: 0 wenn alle Projekte erfolgreich waren (auch bei --dry-run, abgelehnter\n"
    "Rückfrage oder ohne Projekte), 1 wenn ein Projekt fehlschlug oder der Lauf nicht beginnen\n"
    "konnte, 2 bei falschem Aufruf oder wenn ohne Terminal und ohne --yes keine Bestätigung\n"
    "möglich ist, 130 wenn der Lauf mit Strg-C oder SIGTERM abgebrochen wurde (das Projekt in\n"
    "Arbeit wird zurückgesetzt, die fertigen bleiben fertig).\n";

constexpr std::string_view no_terminal_text =
    "Kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde verändert. Mit --yes ohne Rückfrage ausführen oder mit --dry-run nur die "
    "gefundenen Projekte zeigen.\n";

// Characters on screen, for the table's columns: UTF-8 continuation bytes take no room.
std::size_t display_width(std::string_view text) {
    // Bytes of the form 10xxxxxx are left out, so each code point counts as one column: "Süd" is 4
    // bytes, its second ü byte 0xBC masks to 0x80, and the result is 3.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The min keeps the unsigned subtraction from wrapping when the text is wider than the column;
// such a text is returned whole, without spaces. "Süd" in a column of 7 gets 4 spaces.
std::string padded(std::string_view text, std::size_t width) {
    return std::string(text) + std::string(width - std::min(width, display_width(text)), ' ');
}

// Two passes: the widths must be known before the first row is written. They start at the
// headings' own widths, so short names can't push a heading out of line, and they are measured on
// the display_name text that is printed later.
void print_projects(std::ostream& out, const std::vector<ProjectRecord>& projects) {
    std::size_t name_width = display_width("Projekt");
    std::size_t cluster_width = display_width("Clustername");
    for (const ProjectRecord& record : projects) {
        name_width = std::max(name_width, display_width(display_name(record.name)));
        cluster_width = std::max(cluster_width, display_width(display_name(record.cluster_name)));
    }
    out << padded("Projekt", name_width) << "  " << padded("Clustername", cluster_width)
        << "  Scans\n";
    for (const ProjectRecord& record : projects) {
        out << padded(display_name(record.name), name_width) << "  "
            << padded(display_name(record.cluster_name), cluster_width) << "  " << record.scan_count
            << '\n';
    }
}

// The run leaves such projects alone; the user learns before confirming how to recover them.
void warn_of_interrupted_runs(std::ostream& err, const std::vector<ProjectRecord>& projects) {
    for (const ProjectRecord& record : projects) {
        if (record.status != RecordStatus::interrupted) {
            continue;
        }
        // The record only says that a run was interrupted; the reason is asked for again by path,
        // and a project for which none comes back is passed over without a warning.
        if (const std::optional<std::string> refusal = journal_refusal(record.path)) {
            err << display_text(*refusal) << '\n'
                << display_text(recover_hint(record.path)) << '\n';
        }
    }
}

// The run's lines on the output stream as they come; when the error stream is a terminal, one
// progress line there below them, drawn again in place, as the merge shows its progress.
class RunPrinter {
  public:
    explicit RunPrinter(Context& context) : context_(context) {}

    // The callbacks capture this, so the printer has to outlive the run that uses them. Without a
    // terminal on the error stream on_progress stays unset, progress_ stays empty, and clearing
    // and drawing do nothing.
    RunObserver observer() {
        RunObserver observer;
        observer.on_line = [this](std::string_view line) { print_line(line); };
        if (context_.terminals.error) {
            observer.on_progress = [this](const RunProgress& progress) {
                progress_ = progress_text(progress.percent(), progress.label);
                draw_progress();
            };
        }
        return observer;
    }

    // Takes the progress line away once the run is over.
    void finish() {
        clear_progress();
        progress_.reset();
    }

  private:
    // The bar is cut down to whole steps: 47 percent gives 9.4, so 9 '#' and 11 '-'. Percent has
    // to lie within 0 to 100, because a negative count would become a huge string length in the
    // cast.
    static std::string progress_text(double percent, const std::string& label) {
        constexpr int bar_length = 20;
        const int filled = static_cast<int>(percent / 100.0 * bar_length);
        return display_text(label) + " [" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar_length - filled), '-') + "] " +
               std::to_string(static_cast<int>(percent)) + " %";
    }

    // Both streams may show on the same terminal, so the progress line is erased first and put
    // back below the new line. The flush between them keeps the text from arriving after the
    // redrawn progress.
    void print_line(std::string_view line) {
        clear_progress();
        context_.out << display_text(line) << '\n' << std::flush;
        draw_progress();
    }

    void clear_progress() {
        if (progress_) {
            // Back to the first column, then erase to the line's end. progress_ keeps its text so
            // that draw_progress can restore it; only finish drops it.
            context_.err << "\r\033[K" << std::flush;
        }
    }

    void draw_progress() {
        if (progress_) {
            context_.err << "\r\033[K" << *progress_ << std::flush;
        }
    }

    Context& context_;
    std::optional<std::string> progress_;
};

int run_batch_command(const Invocation& invocation, Context& context) {
    const std::string& folder = single_operand(invocation, "Hauptordner");
    const bool dry_run = invocation.has(option_dry_run);
    const bool yes = invocation.has(option_yes);
    // Checked before the folder is touched, so a call that could never be confirmed ends without a
    // search.
    if (refused_without_terminal(context, !dry_run && !yes, no_terminal_text)) {
        return exit_usage;
    }
    std::vector<std::string> cleanup_strings;
    load_cleanup_config(cleanup_strings, program_folder(), context.out);
    if (!is_existing_folder_entry(folder)) {
        context.err << batch_texts::invalid_folder << '\n';
        return exit_failure;
    }
    const BatchSearch search = search_batch_projects(folder, cleanup_strings);
    if (search.error) {
        context.err << batch_texts::search_error_prefix << display_text(*search.error) << '\n';
        return exit_failure;
    }
    // Skipped entries are reported but don't end the call or change its status; the same list is
    // handed to run_batch below.
    for (const std::string& line : search.skipped) {
        context.err << line << '\n';
    }
    context.out << projects_found_text(search.projects.size()) << '\n';
    if (search.projects.empty()) {
        return exit_success;
    }
    print_projects(context.out, search.projects);
    warn_of_interrupted_runs(context.err, search.projects);
    if (dry_run) {
        context.out << "Probelauf (--dry-run): kein Projekt wurde verändert.\n";
        return exit_success;
    }
    if (!go_ahead(context, yes, batch_confirmation_question(search.projects.size()),
                  "Abgebrochen: kein Projekt wurde verändert.")) {
        return exit_success;
    }
    context.out << '\n';
    RunPrinter printer(context);
    CancelRequest cancel;
    BatchRunResult result;
    {
        // The block limits the guard to the run itself. cancel is declared outside because guard
        // and run share it, and result because it is read afterwards.
        const InterruptStopsRun interrupt(cancel);
        result = run_batch(folder, search.projects, cleanup_strings, printer.observer(), &cancel,
                           search.skipped);
    }
    // Must come before the messages below, or an error text would be appended to the progress line
    // still on screen.
    printer.finish();
    if (!result.started) {
        context.err << texts::box_error << ": " << display_text(result.start_error) << '\n';
        return exit_failure;
    }
    // Tested before the failure count, so a cancelled run reports the interruption even if
    // projects had failed by then.
    if (result.cancelled) {
        context.out << '\n'
                    << batch_texts::cancelled_title << ": " << display_text(batch_done_text(result))
                    << '\n'
                    << std::flush;
        return exit_interrupted;
    }
    context.out << '\n'
                << batch_texts::done_title << ": " << display_text(batch_done_text(result)) << '\n';
    return result.failed == 0 ? exit_success : exit_failure;
}

}  // namespace

Subcommand batch_subcommand() {
    return {"batch",
            "batch [--dry-run] [--yes] HAUPTORDNER",
            "die Scans jedes Projekts direkt in einem Hauptordner umbenennen",
            batch_options,
            batch_help,
            &run_batch_command};
}

}  // namespace trelvane::cli
