/*
 * Renames the numbered scans of one project from the command line. run_rename leads through the
 * stages: refuse what cannot be confirmed or is interrupted, analyse, show the plan, ask, execute.
 * One SingleProjectAnalysis links them, as it holds the preview text and also the job and log that
 * execute() works with, so the plan shown is the plan carried out. Status lines go to the output
 * stream and errors to the error stream.
 */
#include "cli/rename_command.h"

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/confirmation.h"
#include "cli/interrupt_stop.h"
#include "cli/recover_command.h"
#include "journal/journal_refusal.h"
#include "project/cleanup_list.h"
#include "project/name_text.h"
#include "project/program_folder.h"
#include "rename/project_rename.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view rename_options[] = {option_dry_run, option_yes};

// The exit statuses listed here are those returned by run_rename and execute(); keep the text and
// the returns in step.
constexpr std::string_view rename_help =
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
    "  --version   die Programmversion zeigen\n"
    "  --          alles Folgende ist der Projektordner, auch wenn es mit - beginnt\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab.\n"
    "\n"
    "Exit-Status: 0 bei Erfolg (auch bei --dry-run oder abgelehnter Rückfrage), 1 wenn der\n"
    "Ordner ungültig ist oder die Analyse oder die Ausführung fehlschlug, 2 bei falschem Aufruf\n"
    "oder wenn ohne Terminal und ohne --yes keine Bestätigung möglich ist, 130 wenn die\n"
    "Ausführung mit Strg-C oder SIGTERM abgebrochen und zurückgesetzt wurde.\n";

constexpr std::string_view no_terminal_text =
    "Die Standardeingabe ist kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde geändert. Mit --yes ohne Rückfrage ausführen oder mit --dry-run nur die "
    "Vorschau zeigen.\n";

// Flushed at once, so that the line announcing a stage is visible while that stage is still
// working.
void show_status(Context& context, std::string_view status) {
    context.out << status << '\n' << std::flush;
}

void show_error(Context& context, std::string_view message) {
    context.err << display_text(message) << '\n' << std::flush;
}

// Prints what the screen would show after an analysis; true when a plan is ready.
bool report_analysis(Context& context, const SingleProjectAnalysis& analysis) {
    // The project information does not depend on the outcome: if the analysis got that far, it is
    // printed even when an error follows.
    if (analysis.info_text) {
        context.out << display_text(*analysis.info_text) << "\n\n";
    }
    switch (analysis.outcome) {
        case AnalysisOutcome::planned:
            context.out << display_text(analysis.preview_text) << '\n';
            break;
        case AnalysisOutcome::no_pointcloud:
            show_error(context, texts::no_pointcloud);
            break;
        case AnalysisOutcome::no_lsdx:
            show_error(context, texts::no_lsdx);
            break;
        // Both outcomes carry their reason in analysis.error and get the same prefix, whereas the
        // two cases above have fixed texts.
        case AnalysisOutcome::refused:
        case AnalysisOutcome::failed:
            show_error(context, std::string(texts::analysis_error_prefix) + analysis.error);
            break;
    }
    show_status(context, analysis_status_text(analysis));
    return analysis.outcome == AnalysisOutcome::planned;
}

// Needs an analysis whose outcome is planned, because job and log are dereferenced without a
// check. run_rename ensures this by returning early when report_analysis gives false.
int execute(Context& context, const SingleProjectAnalysis& analysis) {
    // Must outlive the interrupt object in the block below, whose handler and destructor use it by
    // address. The block ends before the result is reported.
    CancelRequest cancel;
    ProjectRenameResult result;
    {
        // From the status line on, Ctrl-C stops the execution instead of the program.
        const InterruptStopsRun interrupt(cancel);
        show_status(context, texts::status_executing);
        result = execute_single_project_plan(*analysis.job, *analysis.log, &cancel);
    }
    // A stopped run gives exit_interrupted unless its end is incomplete. In that case the project
    // was not brought back, so it goes on to the check below and is treated as a failure.
    if (result.cancelled && result.end != RunEnd::incomplete) {
        context.out << "Abgebrochen: " << result.message << '\n' << std::flush;
        return exit_interrupted;
    }
    // A run whose commit is incomplete, or that cannot be undone, is no success.
    if (!result.succeeded()) {
        show_error(context, execution_end_text(result));
        show_status(context, texts::status_execution_failed);
        return exit_failure;
    }
    show_status(context, texts::status_executed);
    context.out << execution_end_text(result) << '\n';
    return exit_success;
}

int run_rename(const Invocation& invocation, Context& context) {
    const std::string& folder = single_project_folder(invocation);
    const bool dry_run = invocation.has(option_dry_run);
    const bool yes = invocation.has(option_yes);
    // A question would come up only with neither --dry-run nor --yes. The test stands before the
    // clean-up list is loaded and the folder is looked at.
    if (refused_without_terminal(context, !dry_run && !yes, no_terminal_text)) {
        return exit_usage;
    }
    std::vector<std::string> cleanup_strings;
    // The strings are read from the program's folder, not the project's, and go into the analysis
    // below; messages from loading appear on the output stream.
    load_cleanup_config(cleanup_strings, program_folder(), context.out);
    if (!is_existing_folder_entry(folder)) {
        show_error(context, texts::invalid_folder);
        return exit_failure;
    }
    // Nothing may touch a project whose last run was interrupted, not even a preview: its
    // files stand half-way.
    if (const std::optional<std::string> refusal = journal_refusal(folder)) {
        show_error(context, *refusal + "\n" + recover_hint(folder));
        return exit_failure;
    }
    show_status(context, texts::status_analysing);
    const SingleProjectAnalysis analysis =
        analyze_single_project(folder, cleanup_strings, context.out);
    // From here on a plan exists, which the dereferences of analysis.job further down depend on.
    if (!report_analysis(context, analysis)) {
        return exit_failure;
    }
    // The preview has been printed by report_analysis, so a dry run ends here, before the question
    // and before execute().
    if (dry_run) {
        context.out << "Probelauf (--dry-run): keine Änderung wurde ausgeführt.\n";
        return exit_success;
    }
    // The question states the size of the very plan that is executed afterwards. With --yes it is
    // skipped; a refusal ends with success.
    if (!go_ahead(context, yes, confirmation_question(plan_size(*analysis.job)),
                  "Abgebrochen: keine Änderung wurde ausgeführt.")) {
        return exit_success;
    }
    return execute(context, analysis);
}

}  // namespace

// The entry stores views and a span, not copies, so what it refers to must last as long as the
// program; the literals and constants here do.
Subcommand rename_subcommand() {
    return {"rename",
            "rename [--dry-run] [--yes] PROJEKTORDNER",
            "die nummerierten Scans eines Projekts in volle Scan-Namen umbenennen",
            rename_options,
            rename_help,
            &run_rename};
}

}  // namespace trelvane::cli
