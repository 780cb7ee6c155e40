/*
 * Checks undoing the last finished renaming run on real project trees in temporary folders,
 * together with the stored history it depends on. Most tests build a project, rename it through a
 * real run and keep its file contents from before and after. They then alter the disk, let an undo
 * fail or kill it midway, and compare the tree with one of those two states. A run leaves a
 * history, the examination judges that history against the files on disk, and the undo acts on the
 * examination. The SHA-256 function is checked on its own, since older histories identify the
 * saved LSDX by it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "project/file_io.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/sha256.h"
#include "recovery/interrupted_run.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "rename/single_project.h"
#include "tests/support/killed_undo.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::logged_messages;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::TempDir;
using testing::undo_killed_before_step;
using testing::write_file;

// Every file under the root with its bytes; the project log and LSDX backups aside, which a run
// and its undo leave on purpose.
using Snapshot = std::map<std::string, std::string>;

// The history and any leftover journal are deliberately not filtered out. A match with the state
// before the run therefore also proves that the undo removed the history, and a match with the
// state after it proves that the history is still there. Only regular files count, so an empty
// folder does not show up in a comparison.
Snapshot snapshot_of(const std::string& root) {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == project_log_file_name ||
            name.find(".backup_") != std::string::npos) {
            continue;
        }
        // Keys are relative to the root, for example "P_PointCloud/P.lsdx", so tests can look up a
        // file without knowing the temporary folder.
        files[std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return files;
}

// A project "P" with three scans and previews, renamed by a real single-project run.
struct RenamedProject {
    // Members are initialised in this order and build on each other: the folder must exist before
    // the project, and the paths before the first snapshot. Keep the order when adding fields.
    TempDir dir;
    std::string root;
    std::string pointcloud;
    std::string lsdx;
    Snapshot before;
    Snapshot after;

    // The snapshot "before" is taken in the initialiser list, so it precedes the run in the body.
    // The checks here are EXPECT because GoogleTest's ASSERT macros need a function returning
    // void, which a constructor is not.
    RenamedProject()
        : root(make_project(dir / "projekte", "P", ProjectShape{3, true, {}, {}})),
          pointcloud(pointcloud_of(root)),
          lsdx(pointcloud + "/P.lsdx"),
          before(snapshot_of(root)) {
        std::ostringstream out;
        const SingleProjectAnalysis analysis = analyze_single_project(root, {}, out);
        EXPECT_EQ(analysis.outcome, AnalysisOutcome::planned);
        EXPECT_EQ(execute_single_project_plan(*analysis.job, *analysis.log).end, RunEnd::done);
        after = snapshot_of(root);
    }

    // Examines the project afresh on each call, so the undo judges the disk as it is now,
    // including whatever a test changed after the run. The opened log is held in a local so that
    // it lasts until the undo has returned.
    UndoResult undo() {
        const OpenedLog opened = setup_logging(root);
        return undo_last_run(examine_undo(root), *opened.log);
    }
};

// The lengths exercise the padding, which needs at least 9 bytes after the message in blocks of
// 64. The 56-byte text no longer fits with it in one block (56 + 9 = 65), and the million bytes
// fill exactly 15625 blocks, so the padding needs one of its own.
TEST(Sha256, KnownDigests) {
    const struct {
        std::string bytes;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Traces the length instead of the text, as one input is a million characters long.
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(sha256_hex(c.bytes), c.digest);
    }
}

TEST(RunHistory, AFinishedRunIsKeptWithItsNamesBackupAndDigest) {
    RenamedProject project;
    // The journal belongs to a run in progress; a finished one leaves only the history.
    ASSERT_FALSE(has_run_journal(project.root));
    const std::optional<RunHistory> history = read_last_finished_run(project.root);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->kind, RunKind::single_project);
    EXPECT_EQ(history->lsdx_path, project.lsdx);
    // The backup must hold the LSDX from before the run, because that is what an undo restores.
    EXPECT_EQ(read_file(history->backup_path), project.before.at("P_PointCloud/P.lsdx"));
    EXPECT_EQ(history->lsdx_fingerprint, fingerprint_of(read_file(project.lsdx)));
    // Three scans with one preview each give 6 renames, the LSD files at 0 to 2 and the previews
    // at 3 to 5, so index 5 is the third preview.
    ASSERT_EQ(history->renames.size(), 6u);
    EXPECT_EQ(history->renames[0].file_type, "LSD");
    EXPECT_EQ(history->renames[0].old_path, project.pointcloud + "/1.lsd");
    EXPECT_EQ(history->renames[0].new_path, project.pointcloud + "/P_01.lsd");
    EXPECT_EQ(history->renames[5].new_path, project.pointcloud + "/Previews/P_03.png");
    // By folder and name on disk, so a moved project keeps its history.
    EXPECT_NE(read_file(run_history_path(project.root))
                  .find("umbenennung\tLSD\tpunktwolke:1.lsd"
                        "\tpunktwolke:P_01.lsd\n"),
              std::string::npos);
}

// The history is written beside the LSDX save; when it cannot be, the run still stands, the
// failure is logged after the save, and no temporary file of it stays in the root.
TEST(RunHistory, AHistoryThatCannotBeWrittenCostsOnlyTheUndo) {
    TempDir dir;
    const std::string root = make_project(dir / "projekte", "P", ProjectShape{2, true, {}, {}});
    // A folder occupying the history's path makes writing the history fail while the rest of the
    // run can proceed.
    std::filesystem::create_directory(run_history_path(root));
    std::ostringstream out;
    const SingleProjectAnalysis analysis = analyze_single_project(root, {}, out);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned);
    EXPECT_EQ(execute_single_project_plan(*analysis.job, *analysis.log).end, RunEnd::done);

    EXPECT_TRUE(std::filesystem::exists(pointcloud_of(root) + "/Previews/P_02.png"));
    EXPECT_NE(read_file(pointcloud_of(root) + "/P.lsdx").find("P_02.lsd"), std::string::npos);
    EXPECT_FALSE(has_run_journal(root));
    std::vector<std::string> root_entries;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        root_entries.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before the exact
    // comparison.
    std::sort(root_entries.begin(), root_entries.end());
    // The full list is compared, so any extra file, such as a leftover journal, fails the test
    // too.
    EXPECT_EQ(root_entries,
              (std::vector<std::string>{".trelvane-letzter-lauf", "P_PointCloud", "renamer.log"}));
    const std::vector<std::string> entries = testing::log_entries(root + "/renamer.log");
    const auto saved =
        std::find(entries.begin(), entries.end(), "INFO - LSDX-Datei erfolgreich aktualisiert");
    ASSERT_NE(saved, entries.end());
    // Guards the access to saved[1] below: the failure has to be the entry directly after the one
    // reporting the save.
    ASSERT_NE(saved + 1, entries.end());
    EXPECT_TRUE(
        saved[1].starts_with("ERROR - Verlauf des Laufs konnte nicht gespeichert werden; "
                             "der Lauf kann nicht rückgängig gemacht werden: "))
        << saved[1];
    EXPECT_FALSE(examine_undo(root).can_undo());
}

// Histories written before the fingerprint was kept carry the SHA-256 of the saved LSDX.
TEST(RunHistory, AnEarlierHistoryWithTheSha256OfTheLsdxIsStillUndone) {
    for (const bool lsdx_saved_since : {false, true}) {
        SCOPED_TRACE(lsdx_saved_since ? "LSDX saved since" : "LSDX as the run saved it");
        RenamedProject project;
        const std::string path = run_history_path(project.root);
        std::string text = read_file(path);
        const std::size_t start = text.find("lsdx-inhalt\t");
        ASSERT_NE(start, std::string::npos) << text;
        // The end is the position of the newline, which stays in place, so exactly one line of the
        // history is exchanged and the others keep their bytes.
        const std::size_t end = text.find('\n', start);
        text.replace(start, end - start, "lsdx-sha256\t" + sha256_hex(read_file(project.lsdx)));
        write_file(path, text);
        if (lsdx_saved_since) {
            // Must come after the digest was taken from the LSDX. The single added space then
            // makes the file differ from the digest in the history.
            write_file(project.lsdx, read_file(project.lsdx) + " ");
        }
        const UndoExamination examination = examine_undo(project.root);
        ASSERT_TRUE(examination.history);
        // Without a fingerprint, the digest is the only record of the LSDX content, so the result
        // below shows that it is really compared.
        EXPECT_FALSE(examination.history->lsdx_fingerprint);
        EXPECT_EQ(examination.can_undo(), !lsdx_saved_since);
        if (!lsdx_saved_since) {
            EXPECT_EQ(project.undo().end, RunEnd::done);
            EXPECT_EQ(snapshot_of(project.root), project.before);
        }
    }
}

TEST(Undo, RestoresTheProjectByteForByteAndThenHasNothingLeftToUndo) {
    RenamedProject project;
    const UndoExamination examination = examine_undo(project.root);
    ASSERT_TRUE(examination.can_undo());
    const std::string preview = undo_preview_text(examination);
    EXPECT_NE(preview.find("📄 LSD-Dateien zurückbenennen (3 Dateien):\n   P_01.lsd → 1.lsd\n"),
              std::string::npos)
        << preview;
    EXPECT_NE(preview.find("Gesamtänderungen: 8\n"), std::string::npos) << preview;

    // The log already holds the messages of the renaming run and the undo appends to it, so this
    // count marks where the undo's own lines begin.
    const std::size_t logged_before = logged_messages(project.root + "/renamer.log").size();
    const UndoResult result = project.undo();
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(snapshot_of(project.root), project.before);
    EXPECT_FALSE(has_run_journal(project.root));

    const std::vector<std::string> lines = logged_messages(project.root + "/renamer.log");
    const std::vector<std::string> undo_lines(lines.begin() + static_cast<long>(logged_before),
                                              lines.end());
    // One opening line, one for the backup, 12 for the renames, one for the restored LSDX and one
    // closing line make 16. Each of the 6 files is logged twice, to and from its temporary name:
    // LSD files at 2 to 4 and 5 to 7, previews at 8 to 10 and 11 to 13.
    ASSERT_EQ(undo_lines.size(), 16u);
    EXPECT_TRUE(
        undo_lines[0].starts_with("Rückgängig machen des letzten Laufs "
                                  "(Einzelprojekt-Umbenennung, beendet "));
    EXPECT_TRUE(undo_lines[1].starts_with("Backup erstellt: " + project.lsdx + ".backup_"));
    EXPECT_EQ(undo_lines[2], "LSD: P_01.lsd → temp");
    EXPECT_EQ(undo_lines[5], "LSD: temp → 1.lsd");
    EXPECT_EQ(undo_lines[13], "PNG: temp → 3.png");
    EXPECT_TRUE(undo_lines[14].starts_with("LSDX-Datei aus dem Backup wiederhergestellt: "));
    EXPECT_EQ(undo_lines[15], "Letzter Lauf rückgängig gemacht");

    // An undo is not a run that can be undone.
    const UndoExamination again = examine_undo(project.root);
    // The undo used up the history, so a second one has nothing to act on and must be refused
    // without touching a file.
    EXPECT_FALSE(again.history);
    EXPECT_FALSE(again.can_undo());
    const UndoResult second = project.undo();
    EXPECT_EQ(second.end, RunEnd::refused);
    EXPECT_EQ(snapshot_of(project.root), project.before);
}

TEST(Undo, RefusesAProjectThatChangedSinceTheRunNamingEachReason) {
    const struct {
        const char* what;
        void (*change)(const RenamedProject&);
        std::vector<std::string> reasons;
    } cases[] = {
        {"LSDX saved again",
         [](const RenamedProject& p) { write_file(p.lsdx, read_file(p.lsdx) + " "); },
         {"LSDX-Datei wurde seit dem Lauf verändert"}},
        {"renamed file removed",
         [](const RenamedProject& p) { std::filesystem::remove(p.pointcloud + "/P_02.lsd"); },
         {"Umbenannte Datei fehlt: "}},
        {"file under an old name",
         [](const RenamedProject& p) { write_file(p.pointcloud + "/Previews/1.png", "neu"); },
         {"Unter dem alten Namen steht jetzt eine Datei: "}},
        {"all three",
         [](const RenamedProject& p) {
             // Three independent changes to different scans must all be reported, not just the
             // first one found. The expected texts follow the order of the refusals, not the order
             // of the changes here, since they are compared by index.
             write_file(p.lsdx, "<LSDX />");
             std::filesystem::remove(p.pointcloud + "/P_03.lsd");
             write_file(p.pointcloud + "/2.lsd", "neu");
         },
         {"LSDX-Datei wurde seit dem Lauf verändert",
          "Unter dem alten Namen steht jetzt eine Datei: ", "Umbenannte Datei fehlt: "}},
        {"history damaged",
         [](const RenamedProject& p) { write_file(run_history_path(p.root), "kaputt\n"); },
         {"Verlauf des letzten Laufs beschädigt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenamedProject project;
        c.change(project);
        // Taken after the change, since a refused undo must leave the project as it found it,
        // changes included.
        const Snapshot changed = snapshot_of(project.root);
        const UndoExamination examination = examine_undo(project.root);
        EXPECT_FALSE(examination.can_undo());
        // Fatal on purpose: the loop below indexes the refusals by the number of expected reasons.
        // Equal sizes also rule out an additional, unexpected refusal.
        ASSERT_EQ(examination.refusals.size(), c.reasons.size());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            EXPECT_NE(examination.refusals[i].find(c.reasons[i]), std::string::npos)
                << examination.refusals[i];
        }
        const std::string preview = undo_preview_text(examination);
        EXPECT_NE(preview.find("Rückgängig machen nicht möglich:\n   " + examination.refusals[0]),
                  std::string::npos)
            << preview;
        const UndoResult result = project.undo();
        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_NE(result.message.find(c.reasons.front()), std::string::npos) << result.message;
        EXPECT_EQ(snapshot_of(project.root), changed);
    }
}

TEST(Undo, AFailingRestorePutsEveryFileBackAndTheUndoCanBeRepeated) {
    RenamedProject project;
    const std::string backup = read_last_finished_run(project.root)->backup_path;
    // Kept in memory because the backup is deleted next and has to be put back for the second
    // undo.
    const std::string backup_bytes = read_file(backup);
    // A folder under the backup's name passes the examination but cannot be read, so the undo
    // fails after all its renames.
    std::filesystem::remove(backup);
    std::filesystem::create_directory(backup);
    const OpenedLog opened = setup_logging(project.root);
    const UndoResult failed = undo_last_run(examine_undo(project.root), *opened.log);
    EXPECT_EQ(failed.end, RunEnd::rolled_back) << failed.message;
    EXPECT_NE(failed.message.find(backup), std::string::npos) << failed.message;
    // This state includes the history file, so the rollback has kept what the repeated undo needs.
    EXPECT_EQ(snapshot_of(project.root), project.after);
    EXPECT_FALSE(has_run_journal(project.root));

    // Removes the folder that stood in for the backup; std::filesystem::remove deletes a folder
    // only if it is empty.
    std::filesystem::remove(backup);
    write_file(backup, backup_bytes);
    EXPECT_EQ(project.undo().end, RunEnd::done);
    EXPECT_EQ(snapshot_of(project.root), project.before);
}

TEST(Undo, AKilledUndoIsRecoveredEitherWay) {
    // 6 renames in two phases: killed before the first, within phase one, between the phases
    // of the LSD list, and before the very last step.
    for (const std::size_t step : {0u, 1u, 3u, 11u}) {
        for (const RecoveryAction action : {RecoveryAction::roll_back, RecoveryAction::finish}) {
            SCOPED_TRACE("step " + std::to_string(step) +
                         (action == RecoveryAction::roll_back ? " roll back" : " finish"));
            RenamedProject project;
            // Leaves the journal of the unfinished undo behind, even at step 0 where no file has
            // moved yet, and the recovery starts from it.
            undo_killed_before_step(project.root, step);
            const std::optional<InterruptedRun> run = examine_interrupted_run(project.root);
            ASSERT_TRUE(run);
            EXPECT_EQ(run->journal.plan.kind, RunKind::undo);
            EXPECT_TRUE(run->can_finish());
            // The history is still there, but an interrupted run has to be recovered before an
            // undo is offered again.
            EXPECT_EQ(examine_undo(project.root).can_undo(), false);

            const RecoveryResult recovered = recover_examined_run(*run, action);
            ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
            if (action == RecoveryAction::roll_back) {
                // The state the run left, which can still be undone.
                EXPECT_EQ(snapshot_of(project.root), project.after);
                EXPECT_EQ(project.undo().end, RunEnd::done);
            } else {
                // Finishing completes the undo, so the history must be gone just as after an
                // uninterrupted one.
                EXPECT_FALSE(read_last_finished_run(project.root));
            }
            // Holds for both actions: finishing gets here directly, rolling back through the
            // repeated undo above.
            EXPECT_EQ(snapshot_of(project.root), project.before);
            EXPECT_FALSE(has_run_journal(project.root));
        }
    }
}

}  // namespace
}  // namespace trelvane
