// The commit of every run kind, with single calls of the file layer failed or the run stopped
// just before them through the platform's fault seam: the order of the syncs, and what a
// failure or a kill at each step leaves and tells.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "rename/single_project.h"
#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
namespace pf = platform_seam;

using testing::CliRun;
using testing::files_of;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::run_cli;
using testing::TempDir;
using testing::with_scans;

using Calls = std::vector<pf::RecordedCall>;
using Snapshot = std::map<std::string, std::string>;

constexpr std::string_view journal_end = ".trelvane-lauf.journal";
constexpr std::string_view history_end = ".trelvane-letzter-lauf";

// The faults (and a recording) hold while the object lives.
class ArmedFaults {
  public:
    explicit ArmedFaults(std::vector<pf::Fault> faults, Calls* recording = nullptr) {
        pf::arm(std::move(faults), recording);
    }
    ~ArmedFaults() { pf::disarm(); }
    ArmedFaults(const ArmedFaults&) = delete;
    ArmedFaults& operator=(const ArmedFaults&) = delete;
};

std::size_t find_call(const Calls& calls, pf::Call call, std::string_view end,
                      std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].call == call && calls[i].path.ends_with(end)) {
            return i;
        }
    }
    return std::string::npos;
}

std::size_t find_last_call(const Calls& calls, pf::Call call, std::string_view end) {
    for (std::size_t i = calls.size(); i-- > 0;) {
        if (calls[i].call == call && calls[i].path.ends_with(end)) {
            return i;
        }
    }
    return std::string::npos;
}

// The fault that meets the recorded call at index again, in a run of the same project at the
// same place: its kind, its path, and how many such calls came before it.
pf::Fault fault_at(const Calls& calls, std::size_t index, int error, bool stop = false) {
    pf::Fault fault{calls.at(index).call, calls.at(index).path, 0, error, stop, 1};
    for (std::size_t i = 0; i < index; ++i) {
        if (calls[i].call == fault.call && calls[i].path.ends_with(fault.path_end)) {
            ++fault.nth;
        }
    }
    return fault;
}

struct Step {
    pf::Call call;
    std::string end;
};

// Each step after the one before it; returns the index of the last one, npos when one is
// missing.
std::size_t in_order(const Calls& calls, const std::vector<Step>& steps, std::size_t from = 0) {
    std::size_t at = from;
    std::size_t found = std::string::npos;
    for (const Step& step : steps) {
        found = find_call(calls, step.call, step.end, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing in order: " << step.end;
            return found;
        }
        at = found + 1;
    }
    return found;
}

// Temporary files of the tool's own saves and journal, left by a run that stopped: ".x.tmp-*".
std::vector<std::string> stale_temporaries(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.starts_with(".trelvane-kopie-")) {
            found.push_back(name);
        }
    }
    return found;
}

// One project "P" (three scans, previews) in a folder of its own, made again at the same place
// on reset, so that a run recorded on it and a run with a fault meet the same paths.
struct RenameProject {
    TempDir dir;
    std::string root;
    Snapshot before;

    RenameProject() { reset(); }
    void reset(int scans = 3) {
        fs::remove_all(dir / "P");
        root = make_project(dir.path(), "P", with_scans(scans));
        before = files_of(root);
    }
    std::string pointcloud() const { return pointcloud_of(root); }

    ProjectRenameResult rename() {
        std::ostringstream out;
        const SingleProjectAnalysis analysis = analyze_single_project(root, {}, out);
        EXPECT_EQ(analysis.outcome, AnalysisOutcome::planned);
        return execute_single_project_plan(*analysis.job, *analysis.log);
    }
    Calls recorded_rename() {
        Calls calls;
        const ArmedFaults recording({}, &calls);
        EXPECT_TRUE(rename().succeeded());
        return calls;
    }
};

// A target "Ziel" with one scan and a source "Quelle" with two, whose 1.lsd meets the
// target's.
struct MergeProjects {
    TempDir dir;
    ProjectRecord target;
    ProjectRecord source;
    Snapshot before;

    MergeProjects() { reset(); }
    void reset() {
        fs::remove_all(dir / "Ziel");
        fs::remove_all(dir / "Quelle");
        target = *analyze_merge_target(make_project(dir.path(), "Ziel", with_scans(1))).record;
        source = *analyze_source_project(make_project(dir.path(), "Quelle", with_scans(2)));
        before = files_of(target.path);
    }
    MergeRunResult merge() const { return run_merge(target, {source}, {}); }
    Calls recorded_merge() const {
        Calls calls;
        const ArmedFaults recording({}, &calls);
        EXPECT_TRUE(merge().completed());
        return calls;
    }
};

// Runs the run in a child process that the fault stops, as a kill would; fails the test when
// the run ended before it.
void stopped_by(const pf::Fault& fault, const std::function<void()>& run) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const ArmedFaults faults({fault});
        run();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the run was not stopped before " << fault.path_end;
}

TEST(RunCommit, EveryRunKindMakesTheBackupDurableBeforeItsJournalAndCommitsInOneOrder) {
    RenameProject project;
    const std::string root_end = "/P";
    const Calls rename_calls = project.recorded_rename();
    Calls undo_calls;
    {
        const ArmedFaults recording({}, &undo_calls);
        ASSERT_EQ(undo_last_run_in_its_log(examine_undo(project.root)).end, RunEnd::done);
    }
    MergeProjects merge;
    const Calls merge_calls = merge.recorded_merge();

    struct Case {
        const char* label;
        const Calls& calls;
        std::string root;
        std::string pointcloud;
        std::string lsdx;
        pf::Call history_call;  // the history goes in place, or an undo's used-up one goes
    };
    const Case cases[] = {
        {"rename", rename_calls, "/P", "/P_PointCloud", "/P.lsdx", pf::Call::rename},
        {"undo", undo_calls, "/P", "/P_PointCloud", "/P.lsdx", pf::Call::unlink},
        {"merge", merge_calls, "/Ziel", "/Ziel_PointCloud", "/Ziel.lsdx", pf::Call::rename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The backup's folder entry is durable before the journal that names it goes in place.
        const std::size_t journal_in_place = find_call(c.calls, pf::Call::rename, journal_end);
        ASSERT_NE(journal_in_place, std::string::npos);
        const std::size_t backup_folder = find_call(c.calls, pf::Call::sync_folder, c.pointcloud);
        EXPECT_LT(backup_folder, journal_in_place);

        const std::size_t last = in_order(c.calls,
                                          {{pf::Call::rename, c.lsdx},
                                           {pf::Call::sync_folder, c.pointcloud},
                                           {c.history_call, std::string(history_end)},
                                           {pf::Call::sync_folder, c.root},
                                           {pf::Call::unlink, std::string(journal_end)},
                                           {pf::Call::sync_folder, c.root}},
                                          journal_in_place);
        ASSERT_NE(last, std::string::npos);
        // Nothing of the run's files moves after its commit.
        for (std::size_t i = last + 1; i < c.calls.size(); ++i) {
            EXPECT_EQ(c.calls[i].call, pf::Call::write) << c.calls[i].path;
        }
    }
}

// A source that fails after its first copy took its name: its copies go, and their removal is
// durable before the journal marks the source removed.
TEST(RunCommit, FailedSourceCopiesAreRemovedDurablyBeforeTheJournalMarksThem) {
    MergeProjects merge;
    Calls calls;
    MergeRunResult result;
    {
        // The second copy's rename to its name fails.
        const ArmedFaults faults({{pf::Call::rename, ".lsd", 1, EIO, false, 1}}, &calls);
        result = merge.merge();
    }
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(result.failed, 1u);
    EXPECT_TRUE(stale_temporaries(merge.target.path).empty());
    EXPECT_EQ(files_of(merge.target.path).count("Ziel_PointCloud/1_merged_1.lsd"), 0u);

    const std::size_t failed_rename = find_call(calls, pf::Call::rename, ".lsd");
    const std::size_t last_removal = find_last_call(calls, pf::Call::unlink, ".lsd");
    ASSERT_NE(failed_rename, std::string::npos);
    ASSERT_NE(last_removal, std::string::npos);
    const std::size_t folder_sync =
        find_call(calls, pf::Call::sync_folder, "/Ziel_PointCloud", last_removal);
    const std::size_t mark = find_call(calls, pf::Call::sync_file, journal_end, last_removal);
    ASSERT_NE(mark, std::string::npos);
    EXPECT_LT(folder_sync, mark);
}

// The run stopped just before each step of its commit: either the journal stays and recovery
// brings the project back (the history of the rolled-back run with it), or the run is done and
// can be undone. Never a stray temporary file, never a done run without its history.
TEST(RunCommit, RunStoppedAtEachStepOfItsCommitIsRecoverableOrUndoable) {
    struct Case {
        const char* label;
        pf::Call call;
        std::string_view end;
        RecoveryAction action;
    };
    const Case cases[] = {
        {"history going in place, rolled back", pf::Call::rename, history_end,
         RecoveryAction::roll_back},
        {"journal's removal, rolled back", pf::Call::unlink, journal_end,
         RecoveryAction::roll_back},
        {"journal's removal, finished", pf::Call::unlink, journal_end, RecoveryAction::finish},
    };
    for (const Case& c : cases) {
        for (const bool is_merge : {false, true}) {
            if (is_merge && c.action == RecoveryAction::finish) {
                continue;  // a merge can only be rolled back
            }
            SCOPED_TRACE(std::string(c.label) + (is_merge ? " (merge)" : " (rename)"));
            RenameProject project;
            MergeProjects merge;
            const std::string root = is_merge ? merge.target.path : project.root;
            const Snapshot before = is_merge ? merge.before : project.before;
            stopped_by({c.call, std::string(c.end), 0, 0, true, 1}, [&] {
                if (is_merge) {
                    merge.merge();
                } else {
                    project.rename();
                }
            });
            ASSERT_TRUE(has_run_journal(root));
            const RecoveryResult recovered = recover_interrupted_run(root, c.action);
            ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
            EXPECT_FALSE(has_run_journal(root));
            EXPECT_TRUE(stale_temporaries(root).empty());
            const UndoExamination undo = examine_undo(root);
            if (c.action == RecoveryAction::roll_back) {
                EXPECT_EQ(files_of(root), before);
                EXPECT_FALSE(undo.history.has_value()) << undo_refusal_text(undo);
            } else {
                EXPECT_TRUE(undo.can_undo()) << undo_refusal_text(undo);
            }
        }
    }
    // Stopped after the journal went and before the root's last sync: the run is done and can be
    // undone.
    MergeProjects merge;
    const Calls calls = merge.recorded_merge();
    merge.reset();
    const std::size_t last_sync = find_last_call(calls, pf::Call::sync_folder, "/Ziel");
    stopped_by(fault_at(calls, last_sync, 0, true), [&] { merge.merge(); });
    EXPECT_FALSE(has_run_journal(merge.target.path));
    EXPECT_TRUE(stale_temporaries(merge.target.path).empty());
    EXPECT_TRUE(examine_undo(merge.target.path).can_undo());
}

// Each failure of the commit, made real at its call: the typed outcome says which part failed,
// the command line does not report success, and its text names recovery while a journal stays.
TEST(RunCommit, RenameWhoseCommitFailsIsNoSuccessAndSaysWhatIsLeft) {
    enum class Where { changes_sync, history_write, journal_removal, last_root_sync };
    struct Case {
        const char* label;
        Where where;
        RunEnd outcome;
        CommitStep step;
        bool history_kept;
        bool journal_left;
        std::string_view told;
    };
    const Case cases[] = {
        // Stopped before its history: finished by recovery, the run cannot be undone.
        {"folders of the changes cannot be synced", Where::changes_sync, RunEnd::commit_incomplete,
         CommitStep::changes_sync, false, true, "trelvane-cli recover"},
        {"history cannot be written (disk full)", Where::history_write, RunEnd::done,
         CommitStep::none, false, false, "kann nicht rückgängig gemacht werden"},
        {"journal cannot be removed", Where::journal_removal, RunEnd::commit_incomplete,
         CommitStep::journal_removal, true, true, "trelvane-cli recover"},
        {"last folder sync fails", Where::last_root_sync, RunEnd::commit_incomplete,
         CommitStep::removal_sync, true, false, "nicht dauerhaft gesichert"},
    };
    RenameProject project;
    const Calls calls = project.recorded_rename();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pf::Fault fault;
        switch (c.where) {
            case Where::changes_sync:
                fault = fault_at(calls,
                                 find_call(calls, pf::Call::sync_folder, "/P_PointCloud",
                                           find_call(calls, pf::Call::rename, "/P.lsdx")),
                                 EIO);
                break;
            case Where::history_write:
                fault = {pf::Call::write, std::string(history_end), 0, ENOSPC, false, 1};
                break;
            case Where::journal_removal:
                fault = {pf::Call::unlink, std::string(journal_end), 0, EIO, false, 1};
                break;
            case Where::last_root_sync:
                fault = fault_at(calls, find_last_call(calls, pf::Call::sync_folder, "/P"), EROFS);
                break;
        }
        for (const bool command_line : {false, true}) {
            SCOPED_TRACE(command_line ? "command line" : "core");
            project.reset();
            ProjectRenameResult result;
            CliRun run;
            {
                const ArmedFaults faults({fault});
                if (command_line) {
                    run = run_cli({"rename", "--yes", project.root});
                } else {
                    result = project.rename();
                }
            }
            EXPECT_EQ(has_run_journal(project.root), c.journal_left);
            EXPECT_EQ(entry_exists(run_history_path(project.root)), c.history_kept);
            EXPECT_TRUE(entry_exists(project.pointcloud() + "/P_01.lsd"));
            if (!command_line) {
                EXPECT_EQ(result.end, c.outcome);
                EXPECT_EQ(result.commit.stopped_at, c.step);
                EXPECT_EQ(result.commit.history_kept, c.history_kept);
                EXPECT_EQ(result.commit.journal_left, c.journal_left);
                EXPECT_FALSE(result.succeeded());
                EXPECT_NE(result.message.find(c.told), std::string::npos) << result.message;
                continue;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out.find("erfolgreich"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
            if (c.journal_left) {
                // The way out works: the run is finished, and can be undone if its history
                // was kept.
                const CliRun recover = run_cli({"recover", "--finish", project.root});
                EXPECT_EQ(recover.status, 0) << recover.err;
                EXPECT_FALSE(has_run_journal(project.root));
                EXPECT_EQ(examine_undo(project.root).can_undo(), c.history_kept);
            }
        }
    }
}

// A failed run that left its journal: its message names the recovery, and recovering the
// project with action brings back every file as it was before the run.
void expect_recovery_named_and_restoring(const std::string& message, const std::string& root,
                                         RecoveryAction action, const Snapshot& before) {
    EXPECT_NE(message.find("trelvane-cli recover"), std::string::npos) << message;
    EXPECT_EQ(recover_interrupted_run(root, action).end, RunEnd::done);
    EXPECT_EQ(files_of(root), before);
}

TEST(RunCommit, FailedRunThatLeavesItsJournalNamesRecovery) {
    RenameProject project;
    // The save fails, and so does putting 1.lsd back.
    const ArmedFaults faults({{pf::Call::rename, "/P.lsdx", 0, EIO, false, 1},
                              {pf::Call::rename, "/P_PointCloud/1.lsd", 0, EIO, false, 1}});
    const CliRun run = run_cli({"rename", "--yes", project.root});
    pf::disarm();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has_run_journal(project.root));
    expect_recovery_named_and_restoring(run.err, project.root, RecoveryAction::roll_back,
                                        project.before);
}

TEST(RunCommit, MergeAndUndoWhoseJournalCannotBeRemovedNameRecoveryAndRollBackWhole) {
    MergeProjects merge;
    {
        const ArmedFaults faults({{pf::Call::unlink, std::string(journal_end), 0, EIO, false, 1}});
        const CliRun run = run_cli({"merge", "--yes", merge.target.path, merge.source.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("trelvane-cli recover"), std::string::npos) << run.err;
    }
    ASSERT_TRUE(has_run_journal(merge.target.path));
    const CliRun recover = run_cli({"recover", "--rollback", merge.target.path});
    EXPECT_EQ(recover.status, 0) << recover.err;
    EXPECT_EQ(files_of(merge.target.path), merge.before);
    EXPECT_FALSE(entry_exists(run_history_path(merge.target.path)));

    RenameProject project;
    ASSERT_TRUE(project.rename().succeeded());
    UndoResult undone;
    {
        const ArmedFaults faults({{pf::Call::unlink, std::string(journal_end), 0, EIO, false, 1}});
        undone = undo_last_run_in_its_log(examine_undo(project.root));
    }
    EXPECT_EQ(undone.end, RunEnd::commit_incomplete);
    expect_recovery_named_and_restoring(undone.message, project.root, RecoveryAction::finish,
                                        project.before);
}

// A log on a full disk: told once on standard error and in the outcome, and the run goes on.
TEST(RunCommit, LogThatCannotBeWrittenIsToldOnceAndInTheOutcome) {
    RenameProject project;
    project.reset(200);
    const pf::Fault full_log{pf::Call::write, "/renamer.log", 0, ENOSPC, false, SIZE_MAX};
    CliRun run;
    std::string standard_error;
    {
        const ArmedFaults faults({full_log});
        ::testing::internal::CaptureStderr();
        run = run_cli({"rename", "--yes", project.root});
        standard_error = ::testing::internal::GetCapturedStderr() + run.err;
    }
    EXPECT_EQ(run.status, 0) << standard_error;
    const std::string told = "Logzeile kann nicht geschrieben werden: " + project.root;
    EXPECT_EQ(standard_error, told +
                                  "/renamer.log (Kein Speicherplatz mehr auf dem Ger\xC3\xA4t); "
                                  "weitere Zeilen dieses Logs fehlen.\n");
    EXPECT_NE(run.out.find(told), std::string::npos) << run.out;

    project.reset();
    const ArmedFaults faults({full_log});
    const ProjectRenameResult result = project.rename();
    EXPECT_TRUE(result.succeeded());
    EXPECT_NE(result.log_failure.find(told), std::string::npos) << result.log_failure;
}

// The removals that recovery and a merge's undo make go through the platform part's seam like
// the runs' own: a copy that cannot be removed is told with its name, the journal stays, and a
// second attempt brings the project back.
TEST(RunCommit, CopyThatRecoveryOrUndoCannotRemoveIsToldAndTheJournalStays) {
    const std::string_view copy_failure = "Kopie kann nicht entfernt werden: ";
    {
        SCOPED_TRACE("rollback of a merge stopped before its history");
        MergeProjects merge;
        const std::string root = merge.target.path;
        stopped_by({pf::Call::rename, std::string(history_end), 0, 0, true, 1},
                   [&] { merge.merge(); });
        RecoveryResult failed;
        {
            const ArmedFaults faults({{pf::Call::unlink, ".lsd", 0, EIO, false, 1}});
            failed = recover_interrupted_run(root, RecoveryAction::roll_back);
        }
        EXPECT_EQ(failed.end, RunEnd::incomplete);
        EXPECT_NE(failed.message.find(std::string(copy_failure) + root + "/Ziel_PointCloud/"),
                  std::string::npos)
            << failed.message;
        EXPECT_TRUE(has_run_journal(root));
        const RecoveryResult recovered = recover_interrupted_run(root, RecoveryAction::roll_back);
        ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
        EXPECT_EQ(files_of(root), merge.before);
    }
    {
        SCOPED_TRACE("undo of a merge");
        MergeProjects merge;
        const std::string root = merge.target.path;
        ASSERT_TRUE(merge.merge().completed());
        Calls calls;
        UndoResult undone;
        {
            // The copies are moved aside first; the first removal after that is a copy's.
            const ArmedFaults faults({{pf::Call::unlink, "", 0, EIO, false, 1}}, &calls);
            undone = undo_last_run_in_its_log(examine_undo(root));
        }
        const std::size_t removal = find_call(calls, pf::Call::unlink, "");
        ASSERT_NE(removal, std::string::npos);
        EXPECT_EQ(undone.end, RunEnd::incomplete) << undone.message;
        EXPECT_NE(undone.message.find(std::string(copy_failure) + calls[removal].path),
                  std::string::npos)
            << undone.message;
        EXPECT_TRUE(has_run_journal(root));
        const RecoveryResult recovered = recover_interrupted_run(root, RecoveryAction::finish);
        ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
        EXPECT_EQ(files_of(root), merge.before);
        EXPECT_TRUE(stale_temporaries(root).empty());
    }
}

// A share client answers EBUSY for a file it has not let go of since its close: a removal
// waits that out, and one answered so for good fails with the file's name like any failed
// removal, leaving the run's journal for recovery, which brings the project back.
TEST(RunCommit, RemovalAnsweredBusyIsWaitedOutOrToldWithTheFile) {
    const testing::ScopedSeam seam;
    const int tries = 4;
    pf::passing_answer_tries() = tries;
    for (const bool for_good : {false, true}) {
        const std::size_t busy = for_good ? SIZE_MAX : tries - 1;
        {
            SCOPED_TRACE(for_good ? "merge's journal, busy for good" : "merge's journal");
            MergeProjects merge;
            const std::string root = merge.target.path;
            MergeRunResult merged;
            {
                const ArmedFaults faults(
                    {{pf::Call::unlink, std::string(journal_end), 0, EBUSY, false, busy}});
                merged = merge.merge();
            }
            EXPECT_EQ(has_run_journal(root), for_good);
            if (!for_good) {
                EXPECT_TRUE(merged.completed()) << merged.message;
                EXPECT_NE(files_of(root), merge.before);
                continue;
            }
            EXPECT_EQ(merged.end, RunEnd::commit_incomplete);
            EXPECT_EQ(merged.commit.failure, "Laufjournal kann nicht entfernt werden: " + root +
                                                 "/" + std::string(journal_end) + " (" +
                                                 errno_text(EBUSY) + ")");
            EXPECT_EQ(recover_interrupted_run(root, RecoveryAction::roll_back).end, RunEnd::done);
            EXPECT_EQ(files_of(root), merge.before);
        }
        {
            SCOPED_TRACE(for_good ? "undo's copy, busy for good" : "undo's copy");
            MergeProjects merge;
            const std::string root = merge.target.path;
            ASSERT_TRUE(merge.merge().completed());
            Calls calls;
            UndoResult undone;
            {
                // The copies are moved aside first; the first removal after that is a copy's.
                const ArmedFaults faults({{pf::Call::unlink, "", 0, EBUSY, false, busy}}, &calls);
                undone = undo_last_run_in_its_log(examine_undo(root));
            }
            EXPECT_EQ(has_run_journal(root), for_good);
            if (!for_good) {
                EXPECT_EQ(undone.end, RunEnd::done) << undone.message;
                EXPECT_EQ(files_of(root), merge.before);
                continue;
            }
            const std::size_t removal = find_call(calls, pf::Call::unlink, "");
            ASSERT_NE(removal, std::string::npos);
            EXPECT_EQ(undone.end, RunEnd::incomplete) << undone.message;
            EXPECT_NE(undone.message.find("Kopie kann nicht entfernt werden: " +
                                          calls[removal].path + " (" + errno_text(EBUSY) + ")"),
                      std::string::npos)
                << undone.message;
            EXPECT_EQ(recover_interrupted_run(root, RecoveryAction::finish).end, RunEnd::done);
            EXPECT_EQ(files_of(root), merge.before);
        }
    }
}

}  // namespace
}  // namespace trelvane
