#pragma once

#include <string>

namespace trelvane {

// How a run of any kind (rename, undo, recovery, merge) ended. The fronts choose their words,
// screen states and exit codes by it, with the kind's result for the details.
enum class RunEnd {
    done,               // every step made and the project consistent, the journal gone
    nothing_to_do,      // nothing for the run to work on (no interrupted run to recover)
    refused,            // stopped before its first change (refusal tells why; a backup may exist)
    rolled_back,        // a step failed; what the run had changed was put back (a merge tells in
                        // journal_left whether copies it could not remove keep its journal)
    incomplete,         // a step failed and putting back failed too, or recovery failed: the
                        // journal stays for another attempt
    commit_incomplete,  // the changes stand and are saved, but the commit stopped before its end
};

// Why a run of any kind refused before its first change. The fronts
// choose their words and exit codes by it, never by a message's text.
enum class RefusalReason {
    none,                 // not refused
    nothing_to_do,        // no finished run to undo, no interrupted run to recover
    journal_left,         // the project holds the journal of an interrupted run
    link,                 // a planted link at the tool's own files, or a folder leading out (or
                          // not to be opened beneath the root)
    damaged_record,       // a journal or history the tool cannot have written
    disk_disagrees,       // the disk is not as the record says (files changed since the run)
    not_the_shown_run,    // the project changed since the front showed what the run will do
    action_not_possible,  // the record allows only the other way (finish or roll back)
    invalid_selection,    // the chosen projects cannot go together (a merge into itself)
    cannot_start,         // the log, the backup or the journal could not be written
    name_conflict,        // a rename would replace a file, a leftover temporary name stands in
                          // the way, or the disk refuses a new name
    unusable_name,        // the project's name cannot be written into its LSDX
};

// What every run's result tells, whatever its kind; each kind's result adds its details.
struct RunResult {
    RunEnd end = RunEnd::refused;
    RefusalReason refusal = RefusalReason::none;  // refused: why
    // German text for the user: why it was refused or what failed, and how the files stand.
    std::string message;
};

}  // namespace trelvane
