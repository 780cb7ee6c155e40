/*
 * Turns the state of an interrupted run into German texts and a list of choices for the user. The
 * functions only read the run or an enum value and return new objects, so they need no order of
 * calls. describe_interrupted_run joins the lines of the helpers above it, and recovery_question
 * appends what can_finish and can_roll_back allow. recovery_choices asks the same two predicates,
 * which keeps the question and its options in step.
 */
#include "recovery/recovery_texts.h"

#include <algorithm>

namespace trelvane {

namespace {

constexpr std::size_t shown_mismatches = 20;

std::string lsdx_state_text(LsdxState state) {
    switch (state) {
        case LsdxState::old_content:
            return "alter Inhalt (wie das Backup)";
        case LsdxState::new_content:
            return "neuer Inhalt (wie ihn der Lauf schreibt)";
        case LsdxState::other_content:
            return "verändert (weder alter noch neuer Inhalt)";
        // Leaves the switch for the return below, so a value outside the enumerators also gets a
        // text.
        case LsdxState::missing:
            break;
    }
    return "fehlt";
}

std::string copy_line(const InterruptedRun& run) {
    std::size_t temporary = 0;
    std::size_t complete = 0;
    // A finding in neither of the two states would show only in the planned total, so the numbers
    // need not add up.
    for (const CopyFinding& finding : run.copies) {
        temporary += finding.state == CopyState::temporary ? 1 : 0;
        complete += finding.state == CopyState::complete ? 1 : 0;
    }
    return "Kopien: " + std::to_string(run.copies.size()) + " geplant aus " +
           std::to_string(run.journal.sources.size()) + " Quellen, " + std::to_string(complete) +
           " fertig, " + std::to_string(temporary) + " unter temporärem Namen";
}

std::string removal_line(const InterruptedRun& run) {
    std::size_t at_name = 0;
    std::size_t aside = 0;
    std::size_t deleted = 0;
    for (const RemovalFinding& finding : run.removals) {
        at_name += finding.state == RemovalState::at_name ? 1 : 0;
        aside += finding.state == RemovalState::temporary_name ? 1 : 0;
        deleted += finding.state == RemovalState::deleted ? 1 : 0;
    }
    return "Kopien des Merge-Laufs: " + std::to_string(run.removals.size()) + " zu entfernen, " +
           std::to_string(at_name) + " unter ihrem Namen, " + std::to_string(aside) +
           " unter temporärem Namen, " + std::to_string(deleted) + " entfernt";
}

std::string mismatch_lines(const std::vector<std::string>& mismatches) {
    std::string lines;
    const std::size_t shown = std::min(mismatches.size(), shown_mismatches);
    for (std::size_t i = 0; i < shown; ++i) {
        // The break comes before each entry, so the block can follow a colon directly and an empty
        // list adds nothing.
        lines += "\n  ";
        lines += mismatches[i];
    }
    // With 25 mismatches, 20 are listed and the last line says 5 more.
    if (mismatches.size() > shown) {
        lines += "\n  ... und " + std::to_string(mismatches.size() - shown) + " weitere";
    }
    return lines;
}

}  // namespace

std::string run_kind_text(RunKind kind) {
    switch (kind) {
        case RunKind::single_project:
            return "Einzelprojekt-Umbenennung";
        case RunKind::batch_project:
            return "Batch-Umbenennung (Projekt)";
        case RunKind::undo:
            return "Rückgängig machen des letzten Laufs";
        case RunKind::merge:
            break;
    }
    return "Projekt-Merge";
}

std::string describe_interrupted_run(const InterruptedRun& run) {
    const JournalPlan& plan = run.journal.plan;
    std::string text = "Art des Laufs: " + run_kind_text(plan.kind);
    text += "\nBegonnen: ";
    text += plan.started;
    text += "\nJournal: ";
    text += run.journal.path;
    // A renaming run with neither renames nor removals still gets this line, reading 0 planned;
    // one with removals alone gets just the removal line further down.
    if (!run.renames.empty() || (run.is_renaming_run() && run.removals.empty())) {
        const NameCounts counts = run.name_counts();
        text += "\nDateien: " + std::to_string(run.renames.size()) + " geplant, " +
                std::to_string(counts.old_name) + " unter altem Namen, " +
                std::to_string(counts.temporary_name) + " unter temporärem Namen, " +
                std::to_string(counts.new_name) + " unter neuem Namen";
    }
    // Printed even when no copies are planned, unlike the removal line, which needs at least one
    // removal.
    if (!run.is_renaming_run()) {
        text += '\n';
        text += copy_line(run);
    }
    if (!run.removals.empty()) {
        text += '\n';
        text += removal_line(run);
    }
    text += "\nLSDX-Datei: ";
    text += lsdx_state_text(run.lsdx);
    if (!run.mismatches.empty()) {
        text += "\nAbweichungen zwischen Journal und Dateien:" + mismatch_lines(run.mismatches);
    }
    return text;
}

// The text says that nothing was changed, so it fits only before a recovery has touched the
// project.
std::string refusal_message(const InterruptedRun& run) {
    return "Wiederherstellung abgelehnt: Die Dateien passen nicht zum Laufjournal " +
           run.journal.path + ":" + mismatch_lines(run.mismatches) +
           "\nNichts wurde geändert. Bringen Sie die genannten Dateien in Ordnung und versuchen "
           "Sie es erneut.";
}

std::string recovery_question(const InterruptedRun& run) {
    std::string text = describe_interrupted_run(run);
    if (run.can_finish() && run.can_roll_back()) {
        // Tested first because both single cases below rely on the other action being ruled out.
        text +=
            "\n\nZurückrollen stellt den Stand vor dem Lauf wieder her, Abschließen führt den "
            "Lauf zu Ende.";
    } else if (run.can_finish()) {
        // The reason given here is fixed text, not derived from run.removals, so it has to keep
        // matching the rule behind can_roll_back.
        text +=
            "\n\nAbschließen führt den Lauf zu Ende; Zurückrollen ist nicht mehr möglich, da "
            "schon Kopien gelöscht sind.";
    } else if (run.can_roll_back()) {
        text += "\n\nZurückrollen stellt den Stand vor dem Lauf wieder her.";
    } else {
        text += "\n\nDie Abweichungen müssen zuerst behoben werden.";
    }
    return text + " Bis dahin wird an diesem Projekt nichts geändert.";
}

std::vector<RecoveryChoice> recovery_choices(const InterruptedRun& run) {
    std::vector<RecoveryChoice> choices;
    // When neither action is possible, only the cancel entry remains, matching the last branch of
    // recovery_question.
    if (run.can_roll_back()) {
        choices.push_back({"Zurückrollen", RecoveryAction::roll_back});
    }
    if (run.can_finish()) {
        choices.push_back({"Abschließen", RecoveryAction::finish});
    }
    // The empty action marks the choice that does nothing, so callers must test it before use.
    choices.push_back({"Abbrechen", std::nullopt});
    return choices;
}

std::string recovery_done_text(RecoveryAction action) {
    // Every action other than roll_back gets the finishing text; a further action would need its
    // own branch.
    return action == RecoveryAction::roll_back
               ? "Zurückgerollt: Alle Dateien tragen wieder ihre alten Namen, die LSDX-Datei hat "
                 "ihren alten Inhalt. Das Laufjournal ist entfernt."
               : "Abgeschlossen: Alle Dateien tragen ihre neuen Namen, die LSDX-Datei ist "
                 "aktualisiert. Das Laufjournal ist entfernt.";
}

}  // namespace trelvane
