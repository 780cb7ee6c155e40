/*
 * Drives the undo command after a rename, a batch and a merge, and compares the project's files
 * with the state before the run. files_of turns a project into a map from path to bytes, and the
 * tests compare such maps taken before the run, after it and after the undo. Logs are left out of
 * the comparisons of restored projects, because runs add to them. The remaining tests cover the
 * confirmation, refusals and the exit statuses: 2 for wrong usage or a missing confirmation, 1 for
 * an undo that cannot be done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "journal/run_history.h"
#include "recovery/undo_run.h"
#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::CliRun;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::run_cli;
using testing::TempDir;
using testing::write_file;

// Every file under the root with its bytes, LSDX backups aside.
std::map<std::string, std::string> files_of(const std::string& root) {
    std::map<std::string, std::string> files;
    // Keys are full paths, so only maps of the same root can be compared. Folders are not
    // recorded: an empty one left behind would go unnoticed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() &&
            entry.path().filename().string().find(".backup_") == std::string::npos) {
            files[entry.path().string()] = read_file(entry.path());
        }
    }
    return files;
}

// Starts each test with a project that has just been renamed: before holds its files as they were
// made, after those following the rename. A failed ASSERT in SetUp keeps the test body from
// running on a project without a finished run.
class CliUndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        before = files_of(root);
        const CliRun renamed = run_cli({"rename", "--yes", root});
        ASSERT_EQ(renamed.status, 0) << renamed.err;
        after = files_of(root);
    }

    // Declared before root, whose initialiser already builds the project in it.
    TempDir dir;
    std::string root = make_project(dir.path(), "P", ProjectShape{3, true, {}, {}});
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
};

// Without a terminal there is nobody to ask, so the command ends with status 2 and prints no plan.
TEST_F(CliUndoTest, WithoutTerminalAndWithoutYesNothingIsTouched) {
    const CliRun run = run_cli({"undo", root});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("kein Terminal"), std::string::npos) << run.err;
    // renamer.log included: not a line was written.
    EXPECT_EQ(files_of(root), after);
}

TEST_F(CliUndoTest, YesShowsThePlanAndUndoesThenNothingIsLeft) {
    const CliRun run = run_cli({"undo", "--yes", root});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("=== RÜCKGÄNGIG MACHEN DES LETZTEN LAUFS ===\n"), std::string::npos);
    EXPECT_NE(run.out.find("   P_02.png → 2.png\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Der letzte Lauf wurde rückgängig gemacht"), std::string::npos);
    std::map<std::string, std::string> restored = files_of(root);
    // The log is dropped from both sides, since it is not put back to its earlier state; erasing a
    // key that is absent does nothing.
    restored.erase(root + "/renamer.log");
    std::map<std::string, std::string> original = before;
    original.erase(root + "/renamer.log");
    EXPECT_EQ(restored, original);

    // An undo uses up the record of the run, so a second one finds nothing to take back and ends
    // with status 1.
    const CliRun again = run_cli({"undo", "--yes", root});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("Kein abgeschlossener Lauf"), std::string::npos) << again.out;
}

TEST_F(CliUndoTest, TerminalAnswerDecides) {
    // Declining is a normal end with status 0 and leaves the files as they are, which is why the
    // same project can be used again for the "j" answer below.
    const CliRun no = run_cli({"undo", root}, "n\n", true);
    EXPECT_EQ(no.status, 0);
    EXPECT_NE(no.out.find("Bestätigung: Möchten Sie den letzten Lauf wirklich rückgängig "
                          "machen?\n[j/N] "),
              std::string::npos)
        << no.out;
    EXPECT_EQ(files_of(root), after);

    const CliRun yes = run_cli({"undo", root}, "j\n", true);
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_FALSE(read_last_finished_run(root));
}

TEST_F(CliUndoTest, RefusalsAndWrongUsage) {
    // Occupies the name that P_01.lsd would have to return to. The undo must refuse instead of
    // overwriting the new file, and it gives the reason on both streams.
    write_file(pointcloud_of(root) + "/1.lsd", "neu");
    const CliRun refused = run_cli({"undo", "--yes", root});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Unter dem alten Namen steht jetzt eine Datei: "), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.err.find("Der letzte Lauf kann nicht rückgängig gemacht werden:\n  Unter dem "
                               "alten Namen steht jetzt eine Datei: "),
              std::string::npos)
        << refused.err;

    // A folder that does not exist is a failed run with status 1; the calls below are malformed
    // (no project, two projects, an option undo does not take) and end with 2.
    EXPECT_EQ(run_cli({"undo", "--yes", dir.path() + "/fehlt"}).status, 1);
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"undo"},
                                                  {"undo", "--yes", root, root},
                                                  {"undo", "--dry-run", root}}) {
        EXPECT_EQ(run_cli(wrong).status, 2);
    }
}

TEST(CliUndo, AProjectOfABatchRunIsRestoredByteForByte) {
    TempDir dir;
    const std::string first = make_project(dir / "haupt", "Halle 3", ProjectShape{3, true, {}, {}});
    const std::string second =
        make_project(dir / "haupt", "Halle 3.1", ProjectShape{2, false, {}, {}});
    const std::map<std::string, std::string> before = files_of(first);
    const std::map<std::string, std::string> second_before = files_of(second);
    const CliRun batch = run_cli({"batch", "--yes", dir / "haupt"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    // Guards the comparison further down: had the batch changed nothing, the restored files would
    // equal before without any undo.
    ASSERT_NE(files_of(first), before);
    const std::map<std::string, std::string> second_after = files_of(second);

    const CliRun undo = run_cli({"undo", "--yes", first});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("Lauf: Batch-Umbenennung (Projekt), beendet "), std::string::npos)
        << undo.out;
    std::map<std::string, std::string> restored = files_of(first);
    // Erased only here and not from before, so the comparison also requires that the project had
    // no such log at the start.
    restored.erase(first + "/renamer.log");
    EXPECT_EQ(restored, before);
    // Each project keeps its own last run: the other one stays renamed and can be undone.
    EXPECT_EQ(files_of(second), second_after);
    ASSERT_EQ(run_cli({"undo", "--yes", second}).status, 0);
    restored = files_of(second);
    restored.erase(second + "/renamer.log");
    EXPECT_EQ(restored, second_before);
}

TEST(CliUndo, AMergeIsUndoneWithItsLinesInANewMergeLog) {
    TempDir dir;
    const std::string target = make_project(dir.path(), "Ziel", ProjectShape{2, true, {}, {}});
    const std::string source = make_project(dir.path(), "Quelle", ProjectShape{1, true, {}, {}});
    // Takes the map by value, so the erasing works on a copy and the caller's map keeps its logs.
    const auto without_logs = [](std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& file) { return file.first.ends_with(".log"); });
        return files;
    };
    const std::map<std::string, std::string> before = files_of(target);
    const CliRun merge = run_cli({"merge", "--yes", target, source});
    ASSERT_EQ(merge.status, 0) << merge.err;

    const CliRun undo = run_cli({"undo", "--yes", target});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("Lauf: Projekt-Merge, beendet "), std::string::npos) << undo.out;
    // Both projects number their scans from 1, so the source's 1.lsd was copied in as
    // 1_merged_1.lsd; removing that copy is what the undo has to announce.
    EXPECT_NE(undo.out.find("📄 LSD-Kopien entfernen (1 Dateien):\n   1_merged_1.lsd\n"),
              std::string::npos)
        << undo.out;
    EXPECT_NE(undo.out.find(merge_undo_done_text), std::string::npos) << undo.out;
    // before is compared unfiltered: the merge's own log and the one from the undo are the only
    // additions that may remain.
    EXPECT_EQ(without_logs(files_of(target)), before);
    // The project log is not opened: the lines go to a merge log, beside the run's own.
    EXPECT_FALSE(files_of(target).contains(target + "/renamer.log"));
    // The test does not know the full name of the log, so it accepts any file in the target whose
    // name starts with merge_, ends in .log and holds the line.
    bool logged = false;
    for (const auto& [path, text] : files_of(target)) {
        logged =
            logged || (path.starts_with(target + "/merge_") && path.ends_with(".log") &&
                       text.find("INFO - Letzter Lauf rückgängig gemacht\n") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace trelvane
