/*
 * Carries out the merge subcommand: the operands become a target and its sources, both are looked
 * up on disk, the user is asked, and run_merge does the work. The checks come before the question,
 * so the user confirms a call that has already passed them. A lookup that fails has printed its
 * own message and returns an empty optional, which run_merge_command turns into exit_failure.
 * During the merge, text lines go to the output stream and a progress line to the error stream,
 * while a CancelRequest shared with the signal handlers carries a stop into the run.
 */
#include "cli/merge_command.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/confirmation.h"
#include "cli/interrupt_stop.h"
#include "cli/recover_command.h"
#include "journal/journal_refusal.h"
#include "merge/merge_preview.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "merge/merge_texts.h"
#include "project/name_text.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view option_preview = "--preview";
constexpr std::string_view option_folder = "--folder";
// The Subcommand keeps a span over this array, so it must have static storage. An option that
// run_merge_command or parse_operands asks for has to be listed here as well.
constexpr std::string_view merge_options[] = {option_preview, option_yes, option_folder};

// The exit statuses promised at the end are produced by run_merge_command and run_and_report; a
// change to their return values needs a change of this text.
constexpr std::string_view merge_help =
    "merge: führt Quellprojekte in ein Stammprojekt zusammen, wie der Projektmerger des\n"
    "Programms: die .lsd- und .png-Dateien der Quellen werden in die Ordner des Stammprojekts\n"
    "kopiert (ein vergebener Name bekommt \"_merged_\" und eine Nummer), ihre Cluster und Scans\n"
    "werden mit neuen UUIDs an die LSDX-Datei des Stammprojekts angehängt. Vorher wird ein\n"
    "Backup der LSDX-Datei angelegt; die Quellen werden nur gelesen. Jeder Schritt steht in\n"
    "\"merge_{Zeitstempel}.log\" im Stammprojekt.\n"
    "\n"
    "Quellen: jedes QUELLPROJEKT für sich, oder mit --folder jedes Projekt direkt in ORDNER\n"
    "(nach Namen sortiert; das Stammprojekt selbst wird dort übersprungen).\n"
    "\n"
    "Optionen:\n"
    "  --preview   nur die Vorschau der Merge-Operationen zeigen; nichts wird geändert\n"
    "  --yes       ohne Rückfrage ausführen (nötig, wenn die Standardeingabe kein Terminal "
    "ist)\n"
    "  --folder    der Operand nach ZIELPROJEKT ist ein Ordner mit mehreren Quellprojekten\n"
    "  -h, --help  diese Hilfe zeigen\n"
    "  --version   die Programmversion zeigen\n"
    "  --          alles Folgende sind Ordner, auch wenn sie mit - beginnen\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab. Ist die\n"
    "Standardfehlerausgabe ein Terminal, zeigt dort eine Fortschrittszeile die kopierten Bytes.\n"
    "\n"
    "Exit-Status: 0 wenn jede Quelle gemergt wurde (auch bei --preview oder abgelehnter\n"
    "Rückfrage), 1 wenn ein Ordner ungültig ist, eine Quelle fehlschlug oder der Merge mit einem\n"
    "kritischen Fehler endete, 2 bei falschem Aufruf oder wenn ohne Terminal und ohne --yes\n"
    "keine Bestätigung möglich ist, 130 wenn der Lauf mit Strg-C oder SIGTERM abgebrochen wurde\n"
    "(die Kopien der Quelle in Arbeit werden entfernt, die gemergten Quellen gespeichert).\n";

// Points to --preview, since merge does not take the --dry-run that rename offers for the same
// purpose.
constexpr std::string_view no_terminal_text =
    "Die Standardeingabe ist kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde geändert. Mit --yes ohne Rückfrage ausführen oder mit --preview nur die "
    "Vorschau zeigen.\n";

struct MergeCall {
    std::string target;
    std::vector<std::string> sources;  // one by one, or the one folder with --folder
    bool folder = false;
};

// Splits the operands by position and throws UsageError on a wrong count. For A B C the target is
// A and the sources are B and C; with --folder the same call is refused and C is named as the
// operand too many. The empty and single cases must be ruled out first, because front() and
// begin() + 1 below rely on them.
MergeCall parse_operands(const Invocation& invocation) {
    const std::vector<std::string>& operands = invocation.operands;
    MergeCall call;
    call.folder = invocation.has(option_folder);
    if (operands.empty()) {
        throw UsageError{"Kein Zielprojekt angegeben."};
    }
    if (operands.size() == 1) {
        throw UsageError{call.folder ? "Kein Ordner nach --folder angegeben."
                                     : "Kein Quellprojekt angegeben."};
    }
    if (call.folder && operands.size() > 2) {
        throw UsageError{"Mit --folder ist nur ein Ordner erlaubt, zu viel: " + operands[2]};
    }
    call.target = operands.front();
    call.sources.assign(operands.begin() + 1, operands.end());
    return call;
}

void show_error(Context& context, std::string_view message) {
    context.err << display_text(message) << '\n' << std::flush;
}

// Returns the target's record after printing its description, or nothing after printing the
// reason. The record is dereferenced for the outcome analysed alone; the other outcomes leave the
// switch and share the return at the end.
std::optional<ProjectRecord> analyse_target(Context& context, const std::string& folder) {
    const TargetAnalysis analysis = analyze_merge_target(folder);
    switch (analysis.outcome) {
        case TargetOutcome::analysed:
            context.out << display_text(target_info_text(*analysis.record)) << '\n' << std::flush;
            return analysis.record;
        case TargetOutcome::invalid_entry:
            show_error(context, std::string(merge_texts::invalid_target) + " (" + folder + ")");
            break;
        case TargetOutcome::no_pointcloud:
            show_error(context, merge_texts::target_without_pointcloud);
            break;
        case TargetOutcome::no_lsdx:
            show_error(context, merge_texts::target_without_lsdx);
            break;
        case TargetOutcome::refused:
            show_error(context, analysis.error);
            break;
        case TargetOutcome::failed:
            show_error(context, "Fehler: " + analysis.error);
            break;
    }
    return std::nullopt;
}

// Every given source must be a project: a run never goes on with a list the user did not mean.
std::optional<std::vector<ProjectRecord>> find_sources(Context& context, const MergeCall& call,
                                                       const ProjectRecord& target) {
    std::vector<ProjectRecord> sources;
    const MergeMode mode = call.folder ? MergeMode::batch : MergeMode::single;
    for (const std::string& entry : call.sources) {
        // The callback appends to the same vector that is handed over as the last argument, so the
        // search for a later entry is given the projects found for the earlier ones. The target is
        // passed along too.
        const SourceSearch search = search_sources(
            entry, mode, &target, [&](ProjectRecord record) { sources.push_back(record); },
            sources);
        // The skipped lines are printed before the outcome is looked at, so they appear even when
        // the search then ends in an error.
        for (const std::string& line : search.skipped) {
            context.out << display_text(line) << '\n';
        }
        switch (search.outcome) {
            case SearchOutcome::searched:
                // Goes on with the next entry of the loop. The other cases break out of the switch
                // instead and reach the return below, which drops the sources found so far.
                continue;
            case SearchOutcome::refused:
                show_error(context, search.error + "\nNichts wurde geändert.");
                break;
            case SearchOutcome::invalid_entry:
                show_error(context, std::string(merge_texts::invalid_source) + " (" + entry + ")");
                break;
            case SearchOutcome::not_a_project:
                show_error(context, std::string(merge_texts::no_project) + " (" + entry + ")");
                break;
            case SearchOutcome::failed:
                show_error(context, "Fehler: " + search.error);
                break;
        }
        return std::nullopt;
    }
    context.out << source_info_text(sources.size()) << '\n' << std::flush;
    // A search can succeed and still add no project. The count line above then tells the user so,
    // and the empty result makes the command end with exit_failure instead of starting a merge
    // without sources.
    if (sources.empty()) {
        return std::nullopt;
    }
    return sources;
}

// One line on the terminal's error stream, drawn again in place as bytes are copied; the run's
// lines go to the output stream above it.
class ProgressLine {
  public:
    ProgressLine(Context& context, std::uint64_t total) : context_(context), total_(total) {}

    // The label is made displayable once here, because draw() prints the stored text again with
    // each update.
    void set_label(std::string_view label) {
        label_ = display_text(label);
        draw();
    }
    void add_bytes(std::uint64_t bytes) {
        copied_ += bytes;
        draw();
    }
    // Takes the line away so that a text line can stand there.
    void clear() {
        // The carriage return goes to the start of the line and the escape sequence erases to its
        // end. Without a line on display nothing is written, so calling this twice does no harm.
        if (shown_) {
            context_.err << "\r\033[K" << std::flush;
            shown_ = false;
        }
    }
    void redraw() { draw(); }
    // Unlike clear(), this leaves the last state readable and moves to a fresh line, so that the
    // closing text does not overwrite it.
    void finish() {
        if (shown_) {
            context_.err << '\n' << std::flush;
            shown_ = false;
        }
    }

  private:
    void draw() {
        // A total of 0 counts as 100 percent and avoids a division by zero. Dividing by the larger
        // of both numbers caps the result when more is copied than was reckoned: with a total of
        // 2000, 500 copied bytes give 50000 / 2000 = 25, and 2500 give 250000 / 2500 = 100.
        // Fractions are cut off, so 1999 of 2000 still shows 99.
        const unsigned percent =
            total_ == 0 ? 100 : static_cast<unsigned>(copied_ * 100 / std::max(total_, copied_));
        context_.err << "\r\033[K" << copied_bytes_text(label_, copied_, total_) << " (" << percent
                     << " %)" << std::flush;
        shown_ = true;
    }

    Context& context_;
    std::uint64_t total_;
    std::uint64_t copied_ = 0;
    std::string label_;
    // True while the progress line stands on the terminal with the cursor behind it; draw() sets
    // it, clear() and finish() reset it.
    bool shown_ = false;
};

int run_and_report(Context& context, const ProjectRecord& target,
                   const std::vector<ProjectRecord>& sources) {
    std::optional<ProgressLine> progress;
    // The progress line exists only if the error stream is a terminal, which keeps escape
    // sequences out of a redirected stream. The total is worked out before the run starts copying.
    if (context.terminals.error) {
        progress.emplace(context, bytes_to_copy(target, sources));
    }
    RunObserver observer;
    observer.on_line = [&](std::string_view line) {
        // Both streams may share one terminal. The progress line is therefore erased first, the
        // text line printed and flushed in its place, and the progress drawn again below it;
        // another order would mix the two.
        if (progress) {
            progress->clear();
        }
        context.out << display_text(line) << '\n' << std::flush;
        if (progress) {
            progress->redraw();
        }
    };
    // Without a progress line both callbacks stay unset, so the observer then has just on_line.
    if (progress) {
        observer.on_progress = [&](const RunProgress& step) { progress->set_label(step.label); };
        observer.on_bytes_copied = [&](std::uint64_t bytes) { progress->add_bytes(bytes); };
    }
    // Declared outside the block below, because the signal handler holds its address and the
    // destructor of interrupt still reads it; it must outlive that object.
    CancelRequest cancel;
    MergeRunResult result;
    {
        const InterruptStopsRun interrupt(cancel);
        result = run_merge(target, sources, observer, &cancel);
    }
    if (progress) {
        progress->finish();
    }
    // Checked before cancelled: a stopped run gives exit_interrupted only if its end is done,
    // otherwise it is reported as an error with exit_failure.
    if (result.end != RunEnd::done) {
        show_error(context, merge_error_text(result));
        return exit_failure;
    }
    context.out << '\n' << display_text(merge_finished_text(result)) << '\n' << std::flush;
    if (result.cancelled) {
        return exit_interrupted;
    }
    // A run that cannot be undone is no plain success.
    return result.failed == 0 && result.completed() ? exit_success : exit_failure;
}

// The order matters: a wrong call is rejected first, then a question that could not be asked, then
// interrupted projects, and after that the folders are analysed.
int run_merge_command(const Invocation& invocation, Context& context) {
    const MergeCall call = parse_operands(invocation);
    const bool preview = invocation.has(option_preview);
    const bool yes = invocation.has(option_yes);
    if (refused_without_terminal(context, !preview && !yes, no_terminal_text)) {
        return exit_usage;
    }
    // A project whose last run was interrupted is neither previewed nor merged, as target or
    // source, until it is recovered.
    std::vector<std::string> named{call.target};
    // With --folder the second operand is the folder that holds the projects, not a project
    // itself, so the target alone is checked for a journal at this point.
    if (!call.folder) {
        named.insert(named.end(), call.sources.begin(), call.sources.end());
    }
    for (const std::string& folder : named) {
        if (const std::optional<std::string> refusal = journal_refusal(folder)) {
            show_error(context, *refusal + "\n" + recover_hint(folder));
            return exit_failure;
        }
    }
    const std::optional<ProjectRecord> target = analyse_target(context, call.target);
    if (!target) {
        return exit_failure;
    }
    const std::optional<std::vector<ProjectRecord>> sources = find_sources(context, call, *target);
    if (!sources) {
        return exit_failure;
    }
    // The preview comes after the same analysis and source search as a real merge, so it fails on
    // the same input, and it returns before the question.
    if (preview) {
        context.out << '\n' << display_text(merge_preview_text(*target, *sources)) << std::flush;
        return exit_success;
    }
    // A declined question is the user's choice and counts as success.
    if (!go_ahead(context, yes, merge_confirmation_question(sources->size()),
                  "Abgebrochen: nichts wurde geändert.")) {
        return exit_success;
    }
    return run_and_report(context, *target, *sources);
}

}  // namespace

Subcommand merge_subcommand() {
    return {"merge",
            "merge [--preview] [--yes] ZIELPROJEKT (QUELLPROJEKT... | --folder ORDNER)",
            "Quellprojekte in ein Stammprojekt zusammenführen",
            merge_options,
            merge_help,
            &run_merge_command};
}

}  // namespace trelvane::cli
