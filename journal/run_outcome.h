#pragma once

namespace trelvane {

// Why a run of any kind (merge, undo, recovery) refused before its first change. The fronts
// choose their words and exit codes by it, never by a message's text.
enum class RefusalReason {
    none,                 // not refused
    nothing_to_do,        // no finished run to undo, no interrupted run to recover
    journal_left,         // the project holds the journal of an interrupted run
    link,                 // a planted link at the tool's own files, or a folder leading out
    damaged_record,       // a journal or history the tool cannot have written
    disk_disagrees,       // the disk is not as the record says (files changed since the run)
    not_the_shown_run,    // the project changed since the front showed what the run will do
    action_not_possible,  // the record allows only the other way (finish or roll back)
    invalid_selection,    // the chosen projects cannot go together (a merge into itself)
    cannot_start,         // the log, the backup or the journal could not be written
};

}  // namespace trelvane
