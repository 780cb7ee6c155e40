#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"
#include "project/file_stat.h"

namespace trelvane {

// Where a journaled file stands now.
enum class NameState { old_name, temporary_name, new_name, missing, several_names };

// What the LSDX file holds now, compared byte for byte.
enum class LsdxState {
    old_content,    // the backup's bytes
    new_content,    // what the run writes: the rewrite of the backup (renaming), or the bytes
                    // announced before the merge save
    other_content,  // changed by something else
    missing,
};

// A merge copy: not begun, under the run's temporary name, complete under its destination
// (size and modification time of its source), or a destination file that does not match.
enum class CopyState { not_begun, temporary, complete, foreign };

// A merge copy that an undo takes away: under its own name, under the undo's temporary name,
// deleted, or under both names.
enum class RemovalState { at_name, temporary_name, deleted, both_names };

// A rename stopped between the halves of a fallback way leaves the file under two names: two
// links of one inode, or the run's empty placeholder beside the file. The state then tells the
// name the file keeps; second_name is the other one, which recovery removes first.

struct RemovalFinding {
    JournalRemoval removal;
    RemovalState state = RemovalState::at_name;
    std::string second_name;
};

struct RenameFinding {
    JournalRename rename;
    NameState state = NameState::missing;
    std::string second_name;
};

struct CopyFinding {
    JournalCopy copy;
    CopyState state = CopyState::not_begun;
    bool destination_too = false;  // temporary: a file of the destination name exists as well
    // temporary: the destination is the copy's second link or the run's placeholder, removed
    // with the temporary file.
    bool destination_ours = false;
};

struct NameCounts {
    std::size_t old_name = 0;
    std::size_t temporary_name = 0;
    std::size_t new_name = 0;
};

// An interrupted run as the journal and the disk tell it.
struct InterruptedRun {
    std::string project_root;
    RunJournal journal;
    std::vector<RenameFinding> renames;    // in journal order
    std::vector<CopyFinding> copies;       // all sources, in journal order
    std::vector<RemovalFinding> removals;  // an undo of a merge, in journal order
    LsdxState lsdx = LsdxState::missing;
    // One German line per disagreement between disk and journal; recovery refuses while any.
    std::vector<std::string> mismatches;
    // The folders the examination read through (identities_of): recovery works in these alone.
    std::vector<FolderIdentity> folders;

    NameCounts name_counts() const;
    bool is_renaming_run() const { return journal.plan.kind != RunKind::merge; }
    // A copy the undo of a merge has deleted cannot come back: such an undo can only be finished.
    bool copies_deleted() const;
    // An undo whose commit removed the history it used up can only be finished: rolled back, the
    // run it undid could not be undone again.
    bool history_used_up = false;
    bool can_roll_back() const {
        return mismatches.empty() && !copies_deleted() && !history_used_up;
    }
    bool can_finish() const { return mismatches.empty() && is_renaming_run(); }
};

// The bytes an uninterrupted renaming run saves: the journal's rewrite applied to the backup's
// bytes. Throws Error when they cannot be parsed.
std::string rewritten_lsdx_bytes(const RunJournal& journal, std::string_view backup);

// Reads the journal and examines the disk; none when the project holds no journal. Throws
// Error when the journal cannot be read or is damaged. Changes nothing. known_new_bytes, when
// given, are the renaming run's new LSDX content (rewritten_lsdx_bytes) already computed.
std::optional<InterruptedRun> examine_interrupted_run(const std::string& project_root,
                                                      const std::string* known_new_bytes = nullptr);

}  // namespace trelvane
