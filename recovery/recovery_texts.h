#pragma once

#include <string>

#include "recovery/interrupted_run.h"
#include "recovery/run_recovery.h"

namespace trelvane {

inline constexpr std::string_view interrupted_run_title = "Unterbrochener Lauf gefunden";

// "Einzelprojekt-Umbenennung", "Batch-Umbenennung (Projekt)", "Projekt-Merge".
std::string run_kind_text(RunKind kind);

// What the journal and the disk say: kind, start, files under which names, LSDX state, copies
// and every mismatch (the first ones, with a count of the rest).
std::string describe_interrupted_run(const InterruptedRun& run);

// "Wiederherstellung abgelehnt: ..." naming each mismatch; nothing was changed.
std::string refusal_message(const InterruptedRun& run);

}  // namespace trelvane
