// Recovery ends through the commit every run kind uses: a failure at its history or journal
// step is told and leaves what the next attempt needs.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "project/platform_seam.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "tests/support/finished_rename.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/killed_undo.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using platform_seam::Call;
using testing::make_project;
using testing::ScopedSeam;
using testing::TempDir;
using testing::with_scans;

// Both are path endings used to aim a fault at one file: failing the unlink of the journal leaves
// the history's removal alone, and the other way round.
constexpr std::string_view journal_end = ".trelvane-lauf.journal";
constexpr std::string_view history_end = ".trelvane-letzter-lauf";

TEST(RecoveryCommit, AFailedHistoryOrJournalStepIsToldAndNeverAPlainSuccess) {
    struct Case {
        const char* name;
        bool undo_killed;  // else a renaming run killed after its first renames
        RecoveryAction action;
        // Armed after the stopped run has been set up, so it strikes during the recovery alone.
        platform_seam::Fault fault;
        RunEnd status;
        // Reported apart from the status: in the first case the undo is done and its journal gone,
        // yet the history could not be removed, and this flag is what tells the caller.
        bool history_settled;
        // The last case expects incomplete although the journal is gone, because a removal is not
        // sure to outlast a crash until its folder has been synced.
        bool journal_stays;
    };
    const std::vector<Case> cases = {
        // A finished undo has used up the run it undid: its history must go.
        {"undo finished, its history cannot be removed",
         true,
         RecoveryAction::finish,
         {Call::unlink, std::string(history_end), 0, EIO},
         RunEnd::done,
         false,
         false},
        {"rename rolled back, its journal cannot be removed",
         false,
         RecoveryAction::roll_back,
         {Call::unlink, std::string(journal_end), 0, EIO},
         RunEnd::incomplete,
         true,
         true},
        {"rename finished, the root cannot be synced after the journal went",
         false,
         RecoveryAction::finish,
         {Call::sync_folder, "/P", 0, EIO},
         RunEnd::incomplete,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedSeam seam;
        // The root's path ends in "/P", which is what the sync fault in the last case names.
        const std::string root = make_project(dir / "projekte", "P", with_scans(3));
        // An undo needs a finished run to work on, so the project is renamed completely before the
        // undo is stopped.
        if (c.undo_killed) {
            testing::rename_by_single_run(root);
            testing::undo_killed_before_step(root, 2);
        } else {
            testing::interrupt_project_rename(root, 2);
        }
        platform_seam::arm({c.fault});
        const RecoveryResult result = recover_interrupted_run(root, c.action);
        platform_seam::disarm();
        EXPECT_EQ(result.end, c.status);
        EXPECT_EQ(result.history_settled, c.history_settled);
        // Holds for the done case as well: success with an unsettled history must still say
        // something.
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(has_run_journal(root), c.journal_stays);
    }
}

}  // namespace
}  // namespace trelvane
