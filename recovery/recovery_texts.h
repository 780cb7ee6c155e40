#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recovery/interrupted_run.h"
#include "recovery/run_recovery.h"

namespace trelvane {

inline constexpr std::string_view interrupted_run_title = "Unterbrochener Lauf gefunden";
// Status lines of a front that met an interrupted run before its analysis.
inline constexpr std::string_view status_recovery_cancelled =
    "Unterbrochener Lauf nicht wiederhergestellt: keine Analyse";
inline constexpr std::string_view status_recovery_failed = "Wiederherstellung fehlgeschlagen";

// "Einzelprojekt-Umbenennung", "Batch-Umbenennung (Projekt)", "Projekt-Merge".
std::string run_kind_text(RunKind kind);

// What the journal and the disk say: kind, start, files under which names, LSDX state, copies
// and every mismatch (the first ones, with a count of the rest).
std::string describe_interrupted_run(const InterruptedRun& run);

// "Wiederherstellung abgelehnt: ..." naming each mismatch; nothing was changed.
std::string refusal_message(const InterruptedRun& run);

// The text of the question box "Unterbrochener Lauf gefunden": the description and what the
// choice means.
std::string recovery_question(const InterruptedRun& run);

struct RecoveryChoice {
    std::string label;
    std::optional<RecoveryAction> action;  // none: "Abbrechen", nothing is done
};
// "Zurückrollen" while the disk matches the journal, "Abschließen" when the run can also be
// finished, and always "Abbrechen" last.
std::vector<RecoveryChoice> recovery_choices(const InterruptedRun& run);

// What a successful recovery tells the user.
std::string recovery_done_text(RecoveryAction action);

}  // namespace trelvane
