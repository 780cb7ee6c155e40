#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/run_history.h"
#include "journal/run_outcome.h"
#include "journal/step_recorder.h"
#include "project/file_stat.h"
#include "project/run_log.h"

namespace trelvane {

// Whether the last finished run of a project can be undone, as the history and the disk tell.
struct UndoExamination {
    std::string project_root;
    std::optional<RunHistory> history;  // none: no finished run is kept, nothing to undo
    // One German line per reason the undo may not start: an unreadable history, a journal in
    // the project, an LSDX whose bytes differ from what the run saved, a missing backup, a
    // renamed file that is missing, a file that now stands under an old name, a merge copy that
    // is missing or whose size or modification time differs from what the run recorded.
    std::vector<std::string> refusals;
    // The weightiest kind among them: a journal, a link, a damaged history, then the disk.
    RefusalReason reason = RefusalReason::none;
    // The device and inode of each folder the examination read through (the root, the
    // point-cloud folder, the previews, the LSDX's folder): the undo works in these alone.
    std::vector<FolderIdentity> folders;

    bool can_undo() const { return history.has_value() && refusals.empty(); }
};

// Reads the history and examines the disk. Changes nothing; never throws (what cannot be read
// becomes a refusal).
UndoExamination examine_undo(const std::string& project_root);

// The undo plan in the style of the rename preview: the run, the files renamed back (old names
// in the run's order) or the merge copies removed, the LSDX restored from the run's backup, the
// refusals heading it.
std::string undo_preview_text(const UndoExamination& examination);

// Why the examined undo may not start, for a message box or standard error: the first reasons
// (the preview lists them all) and that nothing was changed.
std::string undo_refusal_text(const UndoExamination& examination);

inline constexpr std::string_view undo_question =
    "Möchten Sie den letzten Lauf wirklich "
    "rückgängig machen?";
inline constexpr std::string_view undo_done_text =
    "Der letzte Lauf wurde rückgängig gemacht: Alle Dateien tragen wieder ihre alten Namen, die "
    "LSDX-Datei hat ihren Inhalt von vor dem Lauf.";
inline constexpr std::string_view merge_undo_done_text =
    "Der letzte Lauf wurde rückgängig gemacht: Die Kopien des Merge-Laufs sind entfernt, die "
    "LSDX-Datei hat ihren Inhalt von vor dem Lauf.";
// The one of the two that fits the examined run.
std::string_view undo_done_message(const UndoExamination& examination);

// The message is empty when done.
struct UndoResult : RunResult {};

// Undoes the run the examination showed. Refused when the project changed since (examined
// again here), the history is no longer the one shown, or the folders examined again are not
// the ones shown (not_the_shown_run); the undo then works in the folders examined. Otherwise, each
// step logged at INFO: a backup of the present LSDX ("Backup erstellt: {path}"), a journal of kind
// undo (so a killed undo is recovered by recovery like any run), then
// - a renaming run: the renames back in two phases through temporary names with safe_rename
//   (LSD, then PNG, never replacing), the LSDX restored from the run's backup;
// - a merge: each copy renamed to its temporary name (never replacing; the journal holds both
//   names), the LSDX restored from the run's backup, the temporary names deleted;
// the LSDX always through the atomic save, then the history removed, the journal removed. A
// failing rename or save puts the files back where the run left them. Every step goes through
// also, when given. Never throws.
UndoResult undo_last_run(const UndoExamination& shown, RunLog& log, StepRecorder* also = nullptr);

// The same, writing to the log of the run's kind: the project log "renamer.log" (opened as the
// single-project analysis opens it), or for a merge a new merge log "merge_{file stamp}.log" in
// the root; a log that cannot be opened refuses before any change.
UndoResult undo_last_run_in_its_log(const UndoExamination& shown, StepRecorder* also = nullptr);

}  // namespace trelvane
