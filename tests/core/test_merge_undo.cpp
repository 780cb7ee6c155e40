/*
 * Runs a real merge in a temporary folder and checks what can be done with it afterwards: the
 * history it leaves, the undo built on that history, and the recovery of an undo killed midway.
 * MergedTarget supplies the merged project with a snapshot from before and after the merge, and
 * the tests compare later states with those two. An undo first examines the root and then acts on
 * that examination: it moves the copies aside, restores the LSDX from the merge's backup and then
 * deletes the copies. The order decides what recovery may do, since a deleted copy rules out
 * rolling back. Two tests work on text alone and pin the tab-separated history and journal
 * formats, down to their closing counts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/run_history.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/file_stat.h"
#include "project/run_log.h"
#include "project/sha256.h"
#include "recovery/interrupted_run.h"
#include "recovery/recovery_texts.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "tests/support/killed_undo.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::logged_messages;
using testing::make_project;
using testing::read_file;
using testing::TempDir;
using testing::undo_killed_before_step;
using testing::with_scans;
using testing::write_file;

// Every entry under the root, folders included, each file with its bytes; the logs and the LSDX
// backups aside, which a run and its undo leave on purpose.
using Snapshot = std::map<std::string, std::string>;

// Keys are paths relative to the root, so two snapshots of the same root compare directly with ==.
// The filter looks at the entry's own name and does not stop the walk from entering a folder. An
// entry that is not a regular file gets a fixed marker as its value, so an added or missing folder
// shows up as a difference too.
Snapshot snapshot_of(const std::string& root) {
    Snapshot entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".log") || name.find(".backup_") != std::string::npos) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), root).string();
        entries[relative] = entry.is_regular_file() ? read_file(entry.path()) : "<Ordner>";
    }
    return entries;
}

// A target "Ziel" with two scans and previews, into which a source with three scans was merged:
// 1.lsd, 2.lsd, 1.png and 2.png conflict, so four of the six copies got "_merged_" names.
struct MergedTarget {
    // Members are initialized in the order they are declared: the temporary folder must exist
    // before the target is made in it, and the paths below are read from the analyzed target.
    // Moving a member up can make it read one that is not yet built.
    TempDir dir;
    ProjectRecord target =
        *analyze_merge_target(make_project(dir.path(), "Ziel", with_scans(2))).record;
    std::string root = target.path;
    std::string pointcloud = target.pointcloud;
    std::string previews = *target.preview;
    // Taken by the member initializer, which runs before the constructor body, so it shows the
    // target before the merge touches it.
    Snapshot before = snapshot_of(root);
    MergeRunResult merged;
    Snapshot after;

    MergedTarget() {
        ProjectRecord source =
            *analyze_source_project(make_project(dir.path(), "Quelle", with_scans(3)));
        // In name order, so the copies' names do not depend on the folder's listing order.
        std::sort(source.lsd_files.begin(), source.lsd_files.end());
        std::sort(source.png_files.begin(), source.png_files.end());
        merged = run_merge(target, {source}, {});
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. A test therefore goes on after a failed merge, with this failure already
        // recorded.
        EXPECT_EQ(merged.end, RunEnd::done) << merged.message;
        after = snapshot_of(root);
    }

    // The copies in the order the merge made them, scans before previews. The number after
    // "_merged_" runs on across both folders, so the scans take 1 and 2 and the previews 3 and 4,
    // while 3.lsd and 3.png meet no conflict and keep their names. Tests compare this list in
    // order with the history and with the log.
    std::vector<std::string> copies() const {
        return {pointcloud + "/1_merged_1.lsd", pointcloud + "/2_merged_2.lsd",
                pointcloud + "/3.lsd",          previews + "/1_merged_3.png",
                previews + "/2_merged_4.png",   previews + "/3.png"};
    }

    // Examines the root anew on each call, so changes a test made after the merge count, and a
    // second call sees what the first one left.
    UndoResult undo() const { return undo_last_run_in_its_log(examine_undo(root)); }
};

// Sets the modification time to the nanosecond, so a test can change a file's time alone or put it
// back after a write. The ASSERT leaves just this helper on failure; the calling test carries on.
void set_modification_time(const std::string& path, const FileSizeAndTime& stamp) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(stamp.mtime_seconds), static_cast<long>(stamp.mtime_nanoseconds)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Compares the stored history with the files on disk, then checks the text it is stored as.
TEST(MergeHistory, TheFinishedMergeIsKeptWithEveryCopyItsSizeAndNanosecondTime) {
    MergedTarget merge;
    const std::optional<RunHistory> history = read_last_finished_run(merge.root);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->kind, RunKind::merge);
    EXPECT_EQ(history->log_path, merge.merged.log_path);
    EXPECT_EQ(history->lsdx_path, merge.target.lsdx);
    // The backup named in the history must hold the LSDX from before the merge, because the undo
    // restores from it; the fingerprint below belongs to the merged LSDX instead.
    EXPECT_EQ(read_file(history->backup_path), merge.before.at("Ziel_PointCloud/Ziel.lsdx"));
    EXPECT_EQ(history->lsdx_fingerprint, fingerprint_of(read_file(merge.target.lsdx)));
    EXPECT_TRUE(history->renames.empty());
    std::vector<std::string> paths;
    for (const HistoryCopy& copy : history->copies) {
        paths.push_back(copy.path);
        EXPECT_EQ(copy.recorded, size_and_time_of(copy.path)) << copy.path;
    }
    // Order counts here as well: the history lists the copies as the merge made them.
    EXPECT_EQ(paths, merge.copies());

    // On disk by folder and name, the time with all nine digits; read back the same.
    const std::string text = read_file(run_history_path(merge.root));
    const FileSizeAndTime first = history->copies[0].recorded;
    // A copy line has four tab-separated fields: the keyword, the folder's short form with the
    // file name, the size and the time.
    EXPECT_NE(text.find("kopie\tpunktwolke:1_merged_1.lsd\t" + std::to_string(first.size) + "\t" +
                        modification_time_field(first) + "\n"),
              std::string::npos)
        << text;
    // The last number of the closing line is the count of copies, here the six of this merge.
    EXPECT_TRUE(text.ends_with("verlauf-ende\t0\t6\n")) << text;
    // Parsing and formatting again must give the same bytes, so no field is lost or rounded on the
    // way.
    EXPECT_EQ(format_run_history(parse_run_history(text, merge.root, "h"), merge.root), text);
}

TEST(MergeHistory, TimesAndCountsAreCheckedAndAHistoryWithoutCopiesReadsAsBefore) {
    // A time needs exactly nine digits after the dot. The seconds may be negative, but the
    // fraction takes no sign: "-00000001" is nine characters long and is still refused.
    const struct {
        const char* size;
        const char* time;
        bool valid;
    } fields[] = {
        {"12", "1734550000.000000042", true}, {"0", "-5.999999999", true},
        {"12", "1734550000.42", false},       {"12", "1734550000", false},
        {"x", "1.000000000", false},          {"12", "1.-00000001", false},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(std::string(f.size) + " " + f.time);
        const std::optional<FileSizeAndTime> read = size_and_time_of_fields(f.size, f.time);
        ASSERT_EQ(read.has_value(), f.valid);
        if (read) {
            // A valid pair must be written back exactly as it was read, leading zeros included.
            EXPECT_EQ(size_field(*read) + " " + modification_time_field(*read),
                      std::string(f.size) + " " + f.time);
        }
    }

    // A complete history up to its closing line. Each case below adds copy lines and a closing
    // line of its own.
    const std::string head =
        "trelvane-letzter-lauf\t1\nart\tmerge\nende\t2026-01-14 09:05:03,123\nlog\tm.log\n"
        "lsdx\tP_PointCloud/P.lsdx\nbackup\tP_PointCloud/P.lsdx.backup_1\nlsdx-sha256\t" +
        std::string(64, 'a') + "\n";
    const std::string copy = "kopie\tP_PointCloud/1.lsd\t3\t5.000000007\n";
    // Without copies the closing line may leave out the second count, and the list then reads as
    // empty.
    EXPECT_EQ(parse_run_history(head + "verlauf-ende\t0\n", "/r", "h").copies.size(), 0u);
    // With one copy the count is 1. The path is given relative to the root rather than in the
    // short form, and comes back joined to "/r".
    EXPECT_EQ(parse_run_history(head + copy + "verlauf-ende\t0\t1\n", "/r", "h").copies[0].path,
              "/r/P_PointCloud/1.lsd");
    // Three kinds of damage: a copy without a count, one copy counted as two, and a time without
    // its nine digits. Each must throw rather than give a shortened or altered list.
    for (const std::string& damaged :
         {head + copy + "verlauf-ende\t0\n", head + copy + "verlauf-ende\t0\t2\n",
          head + "kopie\tP_PointCloud/1.lsd\t3\t5\nverlauf-ende\t0\t1\n"}) {
        EXPECT_THROW(parse_run_history(damaged, "/r", "h"), Error) << damaged;
    }
}

// Undoes a merge with a log the test opened itself, so that the preview, the logged steps and the
// files can all be compared in full.
TEST(MergeUndo, RestoresTheTargetByteForByteLogsEachStepAndCannotBeUndoneAgain) {
    MergedTarget merge;
    const UndoExamination examination = examine_undo(merge.root);
    ASSERT_TRUE(examination.can_undo());
    // A reference into the examination, which has to outlive it; the ASSERT above comes first
    // because the history is optional.
    const RunHistory& history = *examination.history;
    EXPECT_EQ(undo_preview_text(examination),
              "=== RÜCKGÄNGIG MACHEN DES LETZTEN LAUFS ===\n\n"
              "Lauf: Projekt-Merge, beendet " +
                  history.finished +
                  "\n\n"
                  "📄 LSD-Kopien entfernen (3 Dateien):\n"
                  "   1_merged_1.lsd\n   2_merged_2.lsd\n   3.lsd\n\n"
                  "🖼️ PNG-Kopien entfernen (3 Dateien):\n"
                  "   1_merged_3.png\n   2_merged_4.png\n   3.png\n\n"
                  "📝 LSDX-Datei aus dem Backup des Laufs wiederherstellen:\n   " +
                  fs::path(history.backup_path).filename().string() +
                  " → Ziel.lsdx\n"
                  "   - Zuvor wird ein Backup der jetzigen LSDX-Datei erstellt\n\n"
                  "=== ZUSAMMENFASSUNG ===\nGesamtänderungen: 8\n");

    // A merge log of this second may already hold the run's lines; the undo's follow them.
    const OpenedLog log = setup_merge_logging(merge.root);
    // The undo's lines are compared from this index on, so lines already in the log do not disturb
    // the comparison.
    const std::size_t logged_before = logged_messages(log.path).size();
    const UndoResult result = undo_last_run(examination, *log.log);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(snapshot_of(merge.root), merge.before);
    EXPECT_EQ(undo_done_message(examination), merge_undo_done_text);

    const std::vector<std::string> lines = logged_messages(log.path);
    std::vector<std::string> expected = {
        "Rückgängig machen des letzten Laufs (Projekt-Merge, beendet " + history.finished + ")"};
    // The backup's name is not known beforehand, so it is cut from the undo's second line: "Backup
    // erstellt: " is 17 bytes long.
    const std::string undo_backup = lines.at(logged_before + 1).substr(17);
    expected.push_back("Backup erstellt: " + undo_backup);
    // All six copies are moved aside before the LSDX is restored, and the first deletion is logged
    // after that. This is the order that keeps an undo reversible until a copy is deleted.
    for (const std::string& copy : merge.copies()) {
        expected.push_back("Kopie: " + fs::path(copy).filename().string() + " → temp");
    }
    expected.push_back("LSDX-Datei aus dem Backup wiederhergestellt: " + history.backup_path);
    for (const std::string& copy : merge.copies()) {
        expected.push_back("Kopie entfernt: " + copy);
    }
    expected.push_back("Letzter Lauf rückgängig gemacht");
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<long>(logged_before), lines.end()),
        expected);
    // The undo's own backup holds the merged LSDX.
    EXPECT_EQ(read_file(undo_backup), merge.after.at("Ziel_PointCloud/Ziel.lsdx"));

    // The finished undo removes the history, so a second undo has nothing to work from and must
    // leave the restored target as it is.
    const UndoExamination again = examine_undo(merge.root);
    EXPECT_FALSE(again.history);
    EXPECT_EQ(merge.undo().end, RunEnd::refused);
    EXPECT_EQ(snapshot_of(merge.root), merge.before);
}

// Each case changes a freshly merged target in one way. The undo must refuse with exactly the
// listed reasons and leave the changed files alone.
TEST(MergeUndo, RefusesATargetThatChangedSinceTheMergeNamingEachReason) {
    const struct {
        const char* what;
        void (*change)(const MergedTarget&);
        std::vector<std::string> reasons;
    } cases[] = {
        {"LSDX saved again",
         [](const MergedTarget& m) { write_file(m.target.lsdx, read_file(m.target.lsdx) + "\n"); },
         {"LSDX-Datei wurde seit dem Lauf verändert"}},
        {"a copy removed",
         [](const MergedTarget& m) { fs::remove(m.previews + "/3.png"); },
         {"Kopie des Laufs fehlt: "}},
        {"a copy's time touched by a nanosecond",
         [](const MergedTarget& m) {
             FileSizeAndTime stamp = *size_and_time_of(m.pointcloud + "/3.lsd");
             // The modulo keeps the value in range: 999999999 wraps to 0, which still differs from
             // the recorded time.
             stamp.mtime_nanoseconds = (stamp.mtime_nanoseconds + 1) % 1000000000;
             set_modification_time(m.pointcloud + "/3.lsd", stamp);
         },
         {"Kopie wurde seit dem Lauf verändert (Größe oder Änderungszeit weicht ab): "}},
        {"a copy's size changed, its time kept",
         [](const MergedTarget& m) {
             const std::string copy = m.pointcloud + "/1_merged_1.lsd";
             // Read before the write and set again after it, so that the size alone differs from
             // the record.
             const FileSizeAndTime stamp = *size_and_time_of(copy);
             write_file(copy, read_file(copy) + "mehr");
             set_modification_time(copy, stamp);
         },
         {"Kopie wurde seit dem Lauf verändert (Größe oder Änderungszeit weicht ab): "}},
        {"a journal present",
         [](const MergedTarget& m) { write_file(journal_path(m.root), "x"); },
         {"Journal eines unterbrochenen Laufs: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MergedTarget merge;
        c.change(merge);
        // Taken after the change, since a refusal has to keep the user's change and not return to
        // the merged state.
        const Snapshot changed = snapshot_of(merge.root);
        const UndoExamination examination = examine_undo(merge.root);
        EXPECT_FALSE(examination.can_undo());
        // An equal count rules out additional reasons and keeps the index below within both lists.
        ASSERT_EQ(examination.refusals.size(), c.reasons.size());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            EXPECT_NE(examination.refusals[i].find(c.reasons[i]), std::string::npos)
                << examination.refusals[i];
        }
        const UndoResult result = merge.undo();
        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_NE(result.message.find(c.reasons.front()), std::string::npos) << result.message;
        EXPECT_EQ(snapshot_of(merge.root), changed);
    }
}

TEST(MergeUndo, ACopyThatCannotBeMovedAsidePutsEveryCopyBack) {
    TRELVANE_SKIP_UNLESS_ROOT("make the preview folder immutable");
    MergedTarget merge;
    // The LSD copies go aside first; the PNG copies cannot leave their folder.
    testing::set_immutable(merge.previews, true);
    const UndoResult result = merge.undo();
    // Lifted before any check, because the second undo below has to move the previews out of this
    // folder.
    testing::set_immutable(merge.previews, false);
    EXPECT_EQ(result.end, RunEnd::rolled_back) << result.message;
    EXPECT_NE(result.message.find(merge.previews + "/1_merged_3.png"), std::string::npos)
        << result.message;
    // Rolling back leads to the state after the merge, not the one before it: the LSD copies
    // already moved aside are back under their names.
    EXPECT_EQ(snapshot_of(merge.root), merge.after);
    EXPECT_FALSE(has_run_journal(merge.root));
    // The failed attempt must not use up the history; the same undo succeeds once the folder can
    // be changed again.
    EXPECT_EQ(merge.undo().end, RunEnd::done);
    EXPECT_EQ(snapshot_of(merge.root), merge.before);
}

TEST(MergeUndo, AKilledUndoIsRecoveredEitherWayAndOnlyFinishedOnceACopyIsDeleted) {
    // Six copies: moved aside in steps 0 to 5, the LSDX restored, deleted in steps 6 to 11.
    // Killed before the first move, among the moves, after the restore and among the deletions.
    for (const std::size_t step : {0u, 3u, 6u, 7u, 11u}) {
        // Each pairing of step and action gets its own merge and its own killed undo, because a
        // recovery changes the tree.
        for (const RecoveryAction action : {RecoveryAction::roll_back, RecoveryAction::finish}) {
            SCOPED_TRACE("step " + std::to_string(step) +
                         (action == RecoveryAction::roll_back ? " roll back" : " finish"));
            MergedTarget merge;
            undo_killed_before_step(merge.root, step);
            const std::optional<InterruptedRun> run = examine_interrupted_run(merge.root);
            ASSERT_TRUE(run);
            EXPECT_EQ(run->journal.plan.kind, RunKind::undo);
            EXPECT_EQ(run->journal.plan.removals.size(), 6u);
            // The streamed front() is evaluated only when the check fails, that is, when the list
            // is not empty.
            EXPECT_TRUE(run->mismatches.empty()) << run->mismatches.front();
            EXPECT_TRUE(run->can_finish());
            // Killed before step 6, all copies are aside and none is deleted; killed before step
            // 7, one is gone. Rolling back is therefore still possible at 6 and no longer from 7
            // on.
            const bool deleted_some = step > 6;
            EXPECT_EQ(run->can_roll_back(), !deleted_some);
            // Steps 0 to 5 moved all six copies and step 6 deleted one, which leaves 0 under their
            // own names, 5 under temporary names and 1 removed.
            if (step == 7) {
                EXPECT_NE(describe_interrupted_run(*run).find(
                              "\nKopien des Merge-Laufs: 6 zu entfernen, 0 unter ihrem Namen, 5 "
                              "unter temporärem Namen, 1 entfernt\n"),
                          std::string::npos)
                    << describe_interrupted_run(*run);
                ASSERT_EQ(recovery_choices(*run).size(), 2u);
                EXPECT_EQ(recovery_choices(*run)[0].action, RecoveryAction::finish);
            }
            // While the killed run waits for recovery, a new undo must not start on the same root.
            EXPECT_FALSE(examine_undo(merge.root).can_undo());

            const Snapshot killed = snapshot_of(merge.root);
            const RecoveryResult recovered = recover_examined_run(*run, action);
            // A refused rollback changes nothing. The remaining checks are skipped, as they expect
            // a recovered target.
            if (action == RecoveryAction::roll_back && deleted_some) {
                EXPECT_EQ(recovered.end, RunEnd::refused);
                EXPECT_EQ(snapshot_of(merge.root), killed);
                continue;
            }
            ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
            if (action == RecoveryAction::roll_back) {
                // The state the merge left, which can still be undone.
                EXPECT_EQ(snapshot_of(merge.root), merge.after);
                EXPECT_EQ(merge.undo().end, RunEnd::done);
            } else {
                EXPECT_FALSE(read_last_finished_run(merge.root));
            }
            // Holds on both paths: finishing leads here directly, rolling back by way of the
            // second undo just above.
            EXPECT_EQ(snapshot_of(merge.root), merge.before);
            EXPECT_FALSE(has_run_journal(merge.root));
        }
    }
}

// Formats and parses a journal plan in memory, with paths under "/r" that need not exist.
TEST(MergeUndo, TheUndoJournalsRemovalsRoundTripAndAreCounted) {
    JournalPlan plan;
    plan.kind = RunKind::undo;
    plan.lsdx_path = "/r/P_PointCloud/P.lsdx";
    plan.backup_path = "/r/P_PointCloud/P.lsdx.backup_2";
    plan.restore_from = "/r/P_PointCloud/P.lsdx.backup_1";
    // The second removal collects the awkward values: a tab inside the file name, which is also
    // the field separator, an empty file, a negative second and the largest nanosecond.
    plan.removals = {{"/r/P_PointCloud/1_merged_1.lsd",
                      "/r/P_PointCloud/1_merged_1.lsd_temp_9",
                      {12, 1734550000, 42}},
                     {"/r/P_PointCloud/Previews/a\tb.png", "/r/t", {0, -1, 999999999}}};
    const std::string text = format_journal_plan(plan, "/r");
    EXPECT_NE(text.find("entfernung\tpunktwolke:1_merged_1.lsd\tpunktwolke:1_merged_1.lsd_temp_9"
                        "\t12\t1734550000.000000042\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("plan-ende\t0\t2\n")) << text;
    const RunJournal journal = parse_journal(text, "/r", "j");
    ASSERT_EQ(journal.plan.removals.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(journal.plan.removals[i].path, plan.removals[i].path);
        EXPECT_EQ(journal.plan.removals[i].temporary_path, plan.removals[i].temporary_path);
        EXPECT_EQ(journal.plan.removals[i].recorded, plan.removals[i].recorded);
    }
    std::string miscounted = text;
    // Changes the count of removals from 2 to 1 while both lines stay. The replaced text is 13
    // characters long, and rfind picks the closing line at the end.
    miscounted.replace(miscounted.rfind("plan-ende\t0\t2"), 13, "plan-ende\t0\t1");
    EXPECT_THROW(parse_journal(miscounted, "/r", "j"), Error);
    std::string untimed = text;
    // Cuts the 20 characters of the first time down to its seconds; a journal without the
    // nanoseconds must not parse.
    untimed.replace(untimed.find("1734550000.000000042"), 20, "1734550000");
    EXPECT_THROW(parse_journal(untimed, "/r", "j"), Error);
}

}  // namespace
}  // namespace trelvane
