/*
 * Shows an interrupted run of a project, or recovers it when the call names a direction.
 * run_recover reads the options and the folder and then picks report() or recover(); both start
 * from examine_interrupted_run, which yields nothing when there is no run to show. Results go to
 * the output stream, failures to the error stream. No question is asked here: giving an option
 * counts as consent.
 */
#include "cli/recover_command.h"

#include <exception>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "project/name_text.h"
#include "project/paths.h"
#include "recovery/interrupted_run.h"
#include "recovery/recovery_texts.h"
#include "recovery/run_recovery.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view option_rollback = "--rollback";
constexpr std::string_view option_finish = "--finish";
constexpr std::string_view recover_options[] = {option_rollback, option_finish};

// The exit statuses described at the end follow from the returns of report() and recover() and
// must change together with them.
constexpr std::string_view recover_help =
    "Findet das Journal eines unterbrochenen Laufs (\".trelvane-lauf.journal\" im\n"
    "Projektordner) und zeigt, wo jede Datei steht: unter altem, temporärem oder neuem Namen,\n"
    "und ob die LSDX-Datei den alten oder den neuen Inhalt hat. Mit einer Option wird der\n"
    "Lauf sofort ohne Rückfrage wiederhergestellt; jeder Schritt steht im Log des Laufs.\n"
    "\n"
    "Optionen:\n"
    "  --rollback  Zurückrollen: alle Dateien erhalten ihre alten Namen, Kopien des Laufs werden\n"
    "              entfernt, die LSDX-Datei wird aus dem Backup des Laufs wiederhergestellt\n"
    "  --finish    Abschließen (nur Umbenennungen): die restlichen Umbenennungen werden\n"
    "              ausgeführt und die LSDX-Datei so geschrieben wie von einem vollständigen Lauf\n"
    "\n"
    "Stimmen Dateien und Journal nicht überein, wird nichts geändert und jede Abweichung\n"
    "genannt.\n"
    "\n"
    "Exit-Status: ohne Option 0, wenn kein Journal vorliegt, 1, solange eines vorliegt; mit\n"
    "Option 0, wenn das Projekt danach stimmig ist und kein Journal mehr hat (auch wenn nichts\n"
    "wiederherzustellen war), sonst 1; 2 bei falschem Aufruf.\n";

std::string no_journal_text(const std::string& folder) {
    return "Kein unterbrochener Lauf: " + display_name(folder) + " enthält kein Laufjournal.";
}

// An empty result means that the user wants a report and no change. Giving both options is a
// UsageError, since they lead in opposite directions and their order on the command line is not
// kept.
std::optional<RecoveryAction> chosen_action(const Invocation& invocation) {
    if (invocation.has(option_rollback) && invocation.has(option_finish)) {
        throw UsageError{"Nur eine der Optionen --rollback und --finish ist erlaubt."};
    }
    if (invocation.has(option_rollback)) {
        return RecoveryAction::roll_back;
    }
    if (invocation.has(option_finish)) {
        return RecoveryAction::finish;
    }
    return std::nullopt;
}

// Exits with failure while an interrupted run exists, even though showing it succeeded, so that a
// script can tell from the status whether the project needs recovery.
int report(const std::string& folder, Context& context) {
    const std::optional<InterruptedRun> run = examine_interrupted_run(folder);
    if (!run) {
        context.out << no_journal_text(folder) << '\n';
        return exit_success;
    }
    context.out << interrupted_run_title << "\n"
                << display_text(describe_interrupted_run(*run)) << "\n\n";
    // The case where both ways are open has to be tested first; the single tests below would also
    // hold for it and would hide one of the two options.
    if (run->can_finish() && run->can_roll_back()) {
        context.out << "Mit --rollback zurückrollen oder mit --finish abschließen.\n";
    } else if (run->can_finish()) {
        context.out << "Mit --finish abschließen.\n";
    } else if (run->can_roll_back()) {
        context.out << "Mit --rollback zurückrollen.\n";
    } else {
        context.out << "Die Abweichungen müssen zuerst behoben werden.\n";
    }
    return exit_failure;
}

int recover(const std::string& folder, RecoveryAction action, Context& context) {
    const std::optional<InterruptedRun> run = examine_interrupted_run(folder);
    if (run) {
        context.out << interrupted_run_title << "\n"
                    << display_text(describe_interrupted_run(*run)) << "\n\n";
    }
    // An examined run is passed on as it is, so the recovery starts from the same findings that
    // were just printed. If the examination found nothing, the recovery by folder is called
    // instead, and its result goes through the same switch.
    const RecoveryResult result =
        run ? recover_examined_run(*run, action) : recover_interrupted_run(folder, action);
    switch (result.end) {
        // Having nothing to recover is success, so repeating the command after a completed
        // recovery does not fail.
        case RunEnd::nothing_to_do:
            context.out << no_journal_text(folder) << '\n';
            return exit_success;
        case RunEnd::done:
            context.out << recovery_done_text(action) << '\n';
            // Consistent, but the history could not be settled: told, and no plain success.
            if (!result.history_settled) {
                context.err << display_text(result.message) << '\n';
                return exit_failure;
            }
            return exit_success;
        // These ends are listed instead of a default, so that a compiler can warn when RunEnd
        // gains a value nobody has assigned here. They share the message and failure below.
        case RunEnd::refused:
        case RunEnd::rolled_back:
        case RunEnd::incomplete:
        case RunEnd::commit_incomplete:
            break;
    }
    context.err << display_text(result.message) << '\n';
    return exit_failure;
}

// Both calls that may throw UsageError stand before the try block. UsageError is not derived from
// std::exception, so it would pass the handler below anyway and reach the caller, which answers a
// wrong call.
int run_recover(const Invocation& invocation, Context& context) {
    const std::optional<RecoveryAction> action = chosen_action(invocation);
    const std::string& folder = single_project_folder(invocation);
    if (!is_folder(folder)) {
        context.err << "Kein Ordner: " << display_name(folder) << '\n';
        return exit_failure;
    }
    // An exception from examining or recovering ends as a message and exit_failure, the same
    // status as a recovery that was refused.
    try {
        return action ? recover(folder, *action, context) : report(folder, context);
    } catch (const std::exception& error) {
        context.err << display_text(error.what()) << '\n';
        return exit_failure;
    }
}

}  // namespace

// The folder is appended as given; the merge and rename commands pass the finished text through
// display_text before printing it.
std::string recover_hint(const std::string& folder) {
    return "Wiederherstellen mit: trelvane-cli recover [--rollback | --finish] " + folder;
}

Subcommand recover_subcommand() {
    return {"recover",
            "recover [--rollback | --finish] PROJEKTORDNER",
            "einen unterbrochenen Lauf zeigen, zurückrollen oder abschließen",
            recover_options,
            recover_help,
            run_recover};
}

}  // namespace trelvane::cli
