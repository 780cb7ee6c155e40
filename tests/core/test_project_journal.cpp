/*
 * Checks how renames, merges and batches deal with the run journal in a project folder: it is
 * complete before the first file moves, is gone after success or rollback, and blocks a new run
 * while it exists. A recorder handed to the rename is told of steps before they happen, which lets
 * a test read the disk in mid-run or stop the run by throwing. Results are judged mostly by folder
 * listings, so a forgotten journal, log or backup fails a test just as a wrong file name does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "journal/journal_file.h"
#include "journal/journal_recorder.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/paths.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Names = std::vector<std::string>;

// Lets a test look at the disk when the run is about to make a step.
struct Peeking final : StepRecorder {
    // May stay empty, in which case steps are just counted. An exception from it leaves intend and
    // reaches the run before the announced step is made.
    std::function<void(const FileStep&)> on_intent;
    int intents = 0;
    void reserve(std::size_t) override {}
    void intend(const FileStep& step) override {
        // Counted before the callback runs, so inside on_intent the value is the number of the
        // current step, starting at 1.
        ++intents;
        if (on_intent) {
            on_intent(step);
        }
    }
    void result(bool) noexcept override {}
};

struct JournaledProject {
    // Declared first and so destroyed last: the log goes away before the folder that holds its
    // file.
    TempDir dir;
    std::string root;
    std::string pointcloud;
    RunLog log{"project_journal_test"};

    explicit JournaledProject(int scans) {
        ProjectShape shape;
        shape.scans = scans;
        root = make_project(dir.path(), "P", shape);
        pointcloud = pointcloud_of(root);
        // The log lies in the project root, which is why renamer.log appears in the root listings
        // below.
        log.open(root + "/renamer.log");
    }
    // Plans afresh from the disk with a fixed time stamp, which makes the backup's name
    // predictable: P.lsdx.backup_20260114_090503.
    ProjectRenameJob job() const {
        return plan_project_rename(
            {root, pointcloud, pointcloud + "/P.lsdx", pointcloud + "/Previews"}, {},
            "20260114_090503", RenameOrder::by_scan_number);
    }
};

TEST(ProjectJournal, TheWholePlanIsOnDiskBeforeTheFirstRenameAndGoesWhenTheRunIsDone) {
    JournaledProject project(3);
    Peeking peeking;
    std::optional<RunJournal> seen;
    peeking.on_intent = [&](const FileStep& step) {
        // Reads the journal at the first step alone. Later steps would find a project already
        // partly renamed.
        if (!seen) {
            seen = read_run_journal(project.root);
            // A fatal assertion in a lambda leaves just the lambda, so the test body asserts seen
            // again before using it.
            ASSERT_TRUE(seen);
            EXPECT_EQ(step.from, seen->plan.renames.front().old_path);
            EXPECT_EQ(step.to, seen->plan.renames.front().temporary_path);
        }
    };
    const ProjectRenameResult result =
        carry_out_project_rename(project.job(), project.log, BackupLogForm::full_path, &peeking);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->plan.kind, RunKind::single_project);
    EXPECT_EQ(seen->plan.backup_path, result.backup_path);
    EXPECT_EQ(seen->plan.log_path, project.root + "/renamer.log");
    // Three scans and three previews. The scans come first, so index 3 is the preview of scan 1.
    EXPECT_EQ(seen->plan.renames.size(), 6u);
    EXPECT_EQ(seen->plan.renames[3].file_type, "PNG");
    EXPECT_EQ(seen->plan.renames[3].new_path, project.pointcloud + "/Previews/P_01.png");
    EXPECT_EQ(seen->plan.rewrite->scan_prefix, "P");
    EXPECT_FALSE(seen->renames_done);
    // Each of the 6 files moves twice, from its old name to a temporary one and from there to the
    // new one.
    EXPECT_EQ(peeking.intents, 12);
    // The journal is gone once the run is done, and the history of the finished run stands in the
    // root.
    EXPECT_EQ(sorted_entries(project.root),
              (Names{".trelvane-letzter-lauf", "P_PointCloud", "renamer.log"}));
}

TEST(ProjectJournal, ARunRolledBackRemovesItsJournalToo) {
    JournaledProject project(3);
    Peeking peeking;
    peeking.on_intent = [&](const FileStep& step) {
        // Throws as the fifth step is announced, with four already let through. The test is for
        // equality, so any further steps announced during the rollback are not stopped.
        if (peeking.intents == 5) {
            throw Error("Abbruch im Test: " + step.from);
        }
    };
    const ProjectRenameResult result =
        carry_out_project_rename(project.job(), project.log, BackupLogForm::full_path, &peeking);
    EXPECT_EQ(result.end, RunEnd::rolled_back) << result.message;
    EXPECT_FALSE(has_run_journal(project.root));
    // The scans have their old names again, while the backup stays behind after a rollback.
    EXPECT_EQ(
        sorted_entries(project.pointcloud),
        (Names{"1.lsd", "2.lsd", "3.lsd", "P.lsdx", "P.lsdx.backup_20260114_090503", "Previews"}));
}

// The save fails once the history is written beside it: neither stays, the files are back.
TEST(ProjectJournal, ASaveThatFailsLeavesNeitherTheNewLsdxNorTheHistory) {
    TRELVANE_SKIP_UNLESS_ROOT("make a file immutable");
    JournaledProject project(2);
    const std::string lsdx = project.pointcloud + "/P.lsdx";
    const std::string lsdx_before = read_file(lsdx);
    // An immutable file cannot be replaced by a rename over it, so the run gets as far as saving
    // the LSDX and fails there.
    set_immutable(lsdx, true);
    const ProjectRenameResult result =
        carry_out_project_rename(project.job(), project.log, BackupLogForm::full_path);
    // Cleared before any check, since an immutable file could not be deleted with the temporary
    // folder.
    set_immutable(lsdx, false);
    EXPECT_EQ(result.end, RunEnd::rolled_back) << result.message;
    EXPECT_EQ(sorted_entries(project.root), (Names{"P_PointCloud", "renamer.log"}));
    EXPECT_EQ(sorted_entries(project.pointcloud),
              (Names{"1.lsd", "2.lsd", "P.lsdx", "P.lsdx.backup_20260114_090503", "Previews"}));
    EXPECT_EQ(read_file(lsdx), lsdx_before);
}

// A second program run meeting the journal of an interrupted one touches nothing at all.
TEST(ProjectJournal, AJournalInTheProjectRefusesTheRunBeforeItsBackup) {
    JournaledProject project(2);
    // A first line with no plan after it is enough: the presence of the file refuses the run,
    // whatever it holds.
    write_file(journal_path(project.root), "trelvane-lauf-journal\t1\n");
    const Names before = sorted_entries(project.pointcloud);
    const ProjectRenameResult result =
        carry_out_project_rename(project.job(), project.log, BackupLogForm::full_path);
    EXPECT_EQ(result.end, RunEnd::refused);
    EXPECT_EQ(result.message, journal_exists_message(journal_path(project.root)));
    // The empty path together with the unchanged listing shows that the refusal comes before the
    // backup is written.
    EXPECT_EQ(result.backup_path, "");
    EXPECT_EQ(sorted_entries(project.pointcloud), before);
    EXPECT_EQ(read_file(journal_path(project.root)), "trelvane-lauf-journal\t1\n");
}

// A merge touches neither a target nor a source that holds a journal: no log, no backup, no copy.
TEST(ProjectJournal, AMergeRefusesAnyProjectWithAJournal) {
    for (const bool in_target : {true, false}) {
        SCOPED_TRACE(in_target ? "target" : "source");
        TempDir dir;
        ProjectShape shape;
        shape.scans = 2;
        const ProjectRecord target =
            *analyze_merge_target(make_project(dir.path(), "Ziel", shape)).record;
        const ProjectRecord source = *analyze_source_project(make_project(dir.path(), "Q", shape));
        const std::string& interrupted = in_target ? target.path : source.path;
        // Written after both projects were analysed, so that run_merge itself has to notice the
        // journal and cannot rely on the analysis.
        write_file(journal_path(interrupted), "trelvane-lauf-journal\t1\n");
        const Names before = sorted_entries(target.pointcloud);
        const MergeRunResult result = run_merge(target, {source}, {});
        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_EQ(result.message, journal_exists_message(journal_path(interrupted)));
        // Even the target's log must be absent. In the target case the planted journal is the one
        // extra entry.
        EXPECT_EQ(sorted_entries(target.path),
                  in_target ? (Names{".trelvane-lauf.journal", "Ziel_PointCloud"})
                            : Names{"Ziel_PointCloud"});
        EXPECT_EQ(sorted_entries(target.pointcloud), before);
    }
}

// In a batch an interrupted project is left alone and counts as failed; the others are renamed.
TEST(ProjectJournal, ABatchLeavesAnInterruptedProjectAloneAndCountsItFailed) {
    TempDir main;
    ProjectShape shape;
    shape.scans = 2;
    make_project(main.path(), "A", shape);
    const std::string interrupted = make_project(main.path(), "B", shape);
    make_project(main.path(), "C", shape);
    testing::interrupt_project_rename(interrupted, 3);
    const Names before = sorted_entries(pointcloud_of(interrupted));
    const std::string journal_before = read_file(journal_path(interrupted));

    const BatchSearch search = search_batch_projects(main.path(), {});
    ASSERT_EQ(search.projects.size(), 3u);
    for (const ProjectRecord& record : search.projects) {
        EXPECT_EQ(record.status,
                  record.name == "B" ? RecordStatus::interrupted : RecordStatus::pending);
    }
    // Both callbacks append to this one list, so it shows for a project whether it was started,
    // finished or both.
    std::vector<std::pair<std::string, RecordStatus>> statuses;
    RunObserver observer;
    observer.on_item_started = [&](std::size_t position) {
        statuses.emplace_back(search.projects[position].name, RecordStatus::processing);
    };
    observer.on_item_finished = [&](std::size_t position, RecordStatus status) {
        statuses.emplace_back(search.projects[position].name, status);
    };
    const BatchRunResult result = run_batch(main.path(), search.projects, {}, observer);
    EXPECT_EQ(result.succeeded, 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        std::pair{std::string("B"), RecordStatus::interrupted}),
              statuses.end());
    // A single entry for B means that it was reported as finished without having been started,
    // since a start would have added a processing entry.
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                            [](const auto& s) { return s.first == "B"; }),
              1);
    EXPECT_EQ(sorted_entries(pointcloud_of(interrupted)), before);
    EXPECT_EQ(read_file(journal_path(interrupted)), journal_before);
    // The two projects that were renamed leave no journal behind, although their neighbour kept
    // its own.
    EXPECT_FALSE(has_run_journal(main / "A"));
    EXPECT_FALSE(has_run_journal(main / "C"));
}

TEST(ProjectJournal, TheRecorderLetsOnlyTheJournaledStepsThrough) {
    TempDir dir;
    JournalPlan plan;
    plan.lsdx_path = dir / "P.lsdx";
    plan.backup_path = dir / "P.lsdx.backup";
    plan.renames.push_back({"LSD", dir / "1.lsd", dir / "1.lsd_temp_1", dir / "P_01.lsd"});
    // The listed files do not exist. The recorder judges steps by the plan's paths, and intend
    // announces a step without carrying it out.
    JournalRecorder recorder(dir.path(), plan);
    const JournalRename& r = plan.renames[0];
    // The permitted steps for one file: old to temporary, temporary to new, and the same two
    // backwards for a rollback.
    for (const auto& [from, to] :
         {std::pair{r.old_path, r.temporary_path}, std::pair{r.temporary_path, r.new_path},
          std::pair{r.new_path, r.temporary_path}, std::pair{r.temporary_path, r.old_path}}) {
        EXPECT_NO_THROW(recorder.intend({FileStep::Kind::rename, from, to, "LSD"}));
    }
    // Refused are the direct way from old to new, a file the plan does not list, and a planned
    // file going to a temporary name other than its own.
    for (const auto& [from, to] :
         {std::pair{r.old_path, r.new_path}, std::pair{dir / "2.lsd", dir / "P_02.lsd"},
          std::pair{r.old_path, dir / "1.lsd_temp_2"}}) {
        EXPECT_THROW(recorder.intend({FileStep::Kind::rename, from, to, "LSD"}), Error) << from;
    }
    // Ends the journal as after a rollback. No file was created or moved, so an empty folder shows
    // that the journal is gone too.
    recorder.end_after_rollback();
    EXPECT_TRUE(sorted_entries(dir.path()).empty());
}

}  // namespace
}  // namespace trelvane
