/*
 * Takes back the last completed run of a project. run_undo examines the project once and uses that
 * one examination for the preview, the refusal, and the undo itself, so the user decides on the
 * same findings that are acted on. The question comes after the check whether an undo is possible,
 * and undo() is reached only with consent or --yes.
 */
#include "cli/undo_command.h"

#include <string>

#include "cli/cli.h"
#include "cli/confirmation.h"
#include "project/name_text.h"
#include "recovery/undo_run.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view undo_options[] = {option_yes};

// The exit statuses at the end correspond to the returns of run_undo and undo(); change them
// together.
constexpr std::string_view undo_help =
    "Macht den letzten abgeschlossenen Lauf eines Projekts rückgängig (eine Umbenennung mit\n"
    "rename, im Einzelprojekt- oder im Batch-Modus, oder ein Merge in dieses Projekt): Die\n"
    "umbenannten Dateien erhalten ihre alten Namen zurück, die Kopien eines Merge werden\n"
    "entfernt, und die LSDX-Datei wird aus dem Backup des Laufs wiederhergestellt; zuvor wird\n"
    "ein Backup der jetzigen LSDX-Datei angelegt. Zuerst wird gezeigt, was geschieht. Wurde\n"
    "das Projekt seit dem Lauf verändert (LSDX-Datei neu gespeichert, eine umbenannte Datei\n"
    "fehlt, unter einem alten Namen steht eine Datei, eine Kopie fehlt oder hat eine andere\n"
    "Größe oder Änderungszeit), wird nichts geändert und jeder Grund genannt. Danach kann\n"
    "nichts weiter rückgängig gemacht werden. Jeder Schritt steht in \"renamer.log\" im\n"
    "Projektordner, nach einem Merge in einem neuen Merge-Log \"merge_{Zeitstempel}.log\".\n"
    "\n"
    "Optionen:\n"
    "  --yes       ohne Rückfrage ausführen (nötig, wenn die Standardeingabe kein Terminal "
    "ist)\n"
    "  -h, --help  diese Hilfe zeigen\n"
    "  --version   die Programmversion zeigen\n"
    "  --          alles Folgende ist der Projektordner, auch wenn es mit - beginnt\n"
    "\n"
    "Die Rückfrage wird mit j oder y bestätigt; jede andere Antwort bricht ab.\n"
    "\n"
    "Exit-Status: 0, wenn der Lauf rückgängig gemacht wurde (auch bei abgelehnter Rückfrage),\n"
    "1, wenn der Ordner ungültig ist, kein Lauf rückgängig zu machen ist, das Rückgängigmachen\n"
    "abgelehnt wurde oder fehlschlug, 2 bei falschem Aufruf oder wenn ohne Terminal und ohne\n"
    "--yes keine Bestätigung möglich ist.\n";

// Names --yes as the one way on, since this command has no option for a mere preview.
constexpr std::string_view no_terminal_text =
    "Die Standardeingabe ist kein Terminal, daher kann die Bestätigung nicht erfragt werden.\n"
    "Nichts wurde geändert. Mit --yes ohne Rückfrage ausführen.\n";

// Expects an examination for which can_undo() holds; run_undo checks that first. An end other than
// done is a failure, with the reason taken from the result, while the success message is built
// from the examination.
int undo(Context& context, const UndoExamination& examination) {
    const UndoResult result = undo_last_run_in_its_log(examination);
    if (result.end != RunEnd::done) {
        context.err << texts::execution_error_prefix << display_text(result.message) << '\n'
                    << std::flush;
        return exit_failure;
    }
    context.out << display_text(undo_done_message(examination)) << '\n';
    return exit_success;
}

int run_undo(const Invocation& invocation, Context& context) {
    const std::string& folder = single_project_folder(invocation);
    const bool yes = invocation.has(option_yes);
    // There is no preview option to consider, so the lack of --yes alone means that a question
    // would follow.
    if (refused_without_terminal(context, !yes, no_terminal_text)) {
        return exit_usage;
    }
    if (!is_existing_folder_entry(folder)) {
        context.err << texts::invalid_folder << '\n' << std::flush;
        return exit_failure;
    }
    const UndoExamination examination = examine_undo(folder);
    // Printed before can_undo() is asked, so the user sees the findings even if the undo is then
    // refused. The refusal goes to the error stream, which keeps it apart from the preview when
    // the output is redirected.
    context.out << display_text(undo_preview_text(examination)) << std::flush;
    if (!examination.can_undo()) {
        context.err << display_text(undo_refusal_text(examination)) << '\n' << std::flush;
        return exit_failure;
    }
    // Declining leaves the run in place and still returns success, as in the rename and merge
    // commands.
    if (!go_ahead(context, yes, undo_question, "Abgebrochen: keine Änderung wurde ausgeführt.")) {
        return exit_success;
    }
    return undo(context, examination);
}

}  // namespace

// The function pointer is what the caller invokes with the parsed arguments; a UsageError from
// single_project_folder passes through run_undo to it.
Subcommand undo_subcommand() {
    return {"undo",
            "undo [--yes] PROJEKTORDNER",
            "den letzten abgeschlossenen Lauf eines Projekts rückgängig machen",
            undo_options,
            undo_help,
            &run_undo};
}

}  // namespace trelvane::cli
