/*
 * Builds a three-scan project for each table row, puts it into a state that a rename, undo, merge
 * or recovery must refuse, and compares the typed reason with the expected one. A row's prepare
 * makes the state and its run starts the operation, both working on the same root and the
 * temporary folder around it. The tree is listed between the two and again after the run, so what
 * prepare did belongs to the starting state and a difference can come only from the run. Small
 * helpers reduce rename, undo and merge to their RefusalReason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/run_outcome.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/run_log.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "tests/support/finished_rename.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::make_project;
using testing::pointcloud_of;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;

// The first entry with ".backup_" in its name wins, and directory order is unspecified, so the
// result is definite only while the folder holds one backup. Without one the string is empty.
std::string backup_of(const std::string& root) {
    for (const auto& entry : fs::directory_iterator(pointcloud_of(root))) {
        if (entry.path().filename().string().find(".backup_") != std::string::npos) {
            return entry.path().string();
        }
    }
    return {};
}

// A refused recovery writes its reason to the project log; nothing else may change.
std::vector<std::string> without_log(std::vector<std::string> entries) {
    std::erase_if(entries, [](const std::string& entry) {
        return entry.find(project_log_file_name) != std::string::npos;
    });
    return entries;
}

RefusalReason undo(const std::string& root) {
    RunLog log("refusal_test");
    return undo_last_run(examine_undo(root), log).refusal;
}

// Both projects are analysed here, after a row's prepare, so a row can reach a refusal by
// run_merge only with a state that the analyses let through. If either gives no record, the test
// fails and the result is none, which no row expects.
RefusalReason merge_into(const std::string& root, const std::string& source_root) {
    const std::optional<ProjectRecord> target = analyze_merge_target(root).record;
    const std::optional<ProjectRecord> source = analyze_source_project(source_root);
    if (!target || !source) {
        ADD_FAILURE() << "no merge target or source";
        return RefusalReason::none;
    }
    const MergeRunResult result = run_merge(*target, {*source}, {});
    EXPECT_EQ(result.end, RunEnd::refused);
    return result.refusal;
}

RefusalReason rename(const std::string& root) {
    const std::string pointcloud = pointcloud_of(root);
    const ProjectRenameJob job =
        plan_project_rename({root, pointcloud, pointcloud + "/P.lsdx", pointcloud + "/Previews"},
                            {}, "20270103_120000", RenameOrder::by_scan_number);
    RunLog log("refusal_test");
    const ProjectRenameResult result = carry_out_project_rename(job, log, BackupLogForm::full_path);
    EXPECT_EQ(result.end, RunEnd::refused);
    return result.refusal;
}

// Each kind of run tells why it refused by a typed reason, with nothing in the project changed,
// so that the fronts never tell refusals apart by their wording.
TEST(RunRefusals, EachKindTellsWhyItRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root, const std::string& dir)> prepare;
        std::function<RefusalReason(const std::string& root, const std::string& dir)> run;
        RefusalReason expected;
    };
    // Filled by one row's prepare and read by its run; the lambdas hold it by reference, so it has
    // to outlive the loop.
    std::vector<ProjectRecord> analysed;  // target and source, analysed before a change
    // The text is no journal, yet the rows that use this expect journal_left: the file's presence
    // is enough to refuse.
    const auto journal_left = [](const std::string& root, const std::string&) {
        write_file(root + "/" + std::string(journal_file_name), "kein Journal\n");
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    const auto undo_run = [](const std::string& root, const std::string&) { return undo(root); };
    // The source is created during the run, after the first listing, but beside the project and
    // not in it, so it does not show as a change.
    const auto merge_source = [](const std::string& root, const std::string& dir) {
        return merge_into(root, make_project(dir + "/quellen", "Q", with_scans(1)));
    };
    const auto rename_run = [](const std::string& root, const std::string&) {
        return rename(root);
    };
    const std::vector<Case> cases = {
        {"rename beside a journal", journal_left, rename_run, RefusalReason::journal_left},
        {"rename onto a name taken since the analysis",
         [](const std::string& root, const std::string&) {
             // 2.lsd is due to become P_02.lsd, so this file stands on a planned target.
             write_file(pointcloud_of(root) + "/P_02.lsd", "fremd");
         },
         rename_run, RefusalReason::name_conflict},
        {"rename beside a leftover temporary name",
         [](const std::string& root, const std::string&) {
             // The digits after _temp_ are too few for a temporary name of the run itself, so it
             // is the pattern that is refused and not a clash with one exact name.
             write_file(pointcloud_of(root) + "/2.lsd_temp_20260101", "");
         },
         rename_run, RefusalReason::name_conflict},
        {"rename of a project whose previews lead out",
         [](const std::string& root, const std::string& dir) {
             fs::create_directory(dir + "/aussen");
             const std::string previews = pointcloud_of(root) + "/Previews";
             fs::remove_all(previews);
             fs::create_directory_symlink(dir + "/aussen", previews);
         },
         rename_run, RefusalReason::link},
        {"undo without a finished run", nothing, undo_run, RefusalReason::nothing_to_do},
        {"undo beside a journal",
         [&](const std::string& root, const std::string& dir) {
             // A finished run comes first, so that undo has something to take back and the journal
             // is what stops it.
             testing::rename_by_single_run(root);
             journal_left(root, dir);
         },
         undo_run, RefusalReason::journal_left},
        {"undo of a run whose backup became a link",
         [](const std::string& root, const std::string& dir) {
             testing::rename_by_single_run(root);
             const std::string backup = backup_of(root);
             // The backup stays readable under its old path, now through the link, so its content
             // gives no ground for refusal.
             fs::rename(backup, dir + "/entfernt");
             fs::create_symlink(dir + "/entfernt", backup);
         },
         undo_run, RefusalReason::link},
        {"undo of a run whose renamed file is gone",
         [](const std::string& root, const std::string&) {
             testing::rename_by_single_run(root);
             fs::rename(pointcloud_of(root) + "/P_01.lsd", root + "/../P_01.lsd");
         },
         undo_run, RefusalReason::disk_disagrees},
        {"merge into a project with a journal", journal_left, merge_source,
         RefusalReason::journal_left},
        {"merge into a project whose previews lead out since its analysis",
         [&](const std::string& root, const std::string& dir) {
             // The records must be taken while Previews is still a real folder; the link made
             // below is then news to the merge.
             analysed = {
                 *analyze_merge_target(root).record,
                 *analyze_source_project(make_project(dir + "/quellen", "Q", with_scans(1)))};
             const std::string previews = pointcloud_of(root) + "/Previews";
             fs::rename(previews, dir + "/aussen");
             fs::create_directory_symlink(dir + "/aussen", previews);
         },
         [&](const std::string&, const std::string&) {
             // merge_into would analyse again and see the link; the earlier records are what this
             // row is about.
             return run_merge(analysed[0], {analysed[1]}, {}).refusal;
         },
         RefusalReason::link},
        {"merge of a project into itself", nothing,
         [](const std::string& root, const std::string&) { return merge_into(root, root); },
         RefusalReason::invalid_selection},
        {"recovery of a run whose file is gone",
         [](const std::string& root, const std::string&) {
             testing::interrupt_project_rename(root, 1);
             // This works only because 3.lsd still bears its old name after the interruption;
             // fs::rename throws if the file is missing.
             fs::rename(pointcloud_of(root) + "/3.lsd", root + "/../3.lsd");
         },
         [](const std::string& root, const std::string&) {
             return recover_interrupted_run(root, RecoveryAction::roll_back).refusal;
         },
         RefusalReason::disk_disagrees},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps one row's damage from reaching the next.
        TempDir dir;
        const std::string root = make_project(dir / "projekte", "P", with_scans(3));
        c.prepare(root, dir.path());
        const std::vector<std::string> before = without_log(tree_snapshot(root));
        EXPECT_EQ(c.run(root, dir.path()), c.expected);
        EXPECT_EQ(without_log(tree_snapshot(root)), before);
    }
}

}  // namespace
}  // namespace trelvane
