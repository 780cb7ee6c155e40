/*
 * Runs run_merge on real project folders in a temporary directory and checks what it leaves
 * behind: the result, the log, the target's LSDX file, its folders, the run journal and the calls
 * to the observer. A test builds target and sources, analyses them into records, notes the state
 * before, runs, and compares. The Run fixture shares the directory, the target record and the
 * recorder between these steps, so the target must be made before a run. Beyond a plain success,
 * the cases cover a failing source, a stop, a save that fails, a name taken by something else and
 * runs that are refused at the start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "merge/merge_engine.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/cancel_request.h"
#include "project/discovery.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "recovery/run_recovery.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_mask.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::log_entries;
using testing::make_folder;
using testing::make_lsdx_text;
using testing::make_project;
using testing::mask_new_uuids;
using testing::ProjectShape;
using testing::read_file;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;

// These UUIDs must match those in the projects that the support code builds. They are also passed
// to mask_new_uuids as known, so that just the UUIDs a run creates turn into {neu-1} and the like.
const std::string registration = "{00000000-0000-4000-8000-000000000000}";
// Target and source projects both hold this cluster, which is why a merge reuses it and puts the
// added scans under it instead of adding a second cluster.
const std::string cluster = "{00000000-0000-4000-8000-000000000001}";
const std::string first_scan = "{10000000-0000-4000-8000-000000000000}";
const std::string separator(60, '=');

// The default covers RecordStatus::ready among others, so an unexpected status shows up as "other"
// in a failed comparison instead of stopping the test.
std::string status_name(RecordStatus status) {
    switch (status) {
        case RecordStatus::processing:
            return "processing";
        case RecordStatus::succeeded:
            return "succeeded";
        case RecordStatus::failed:
            return "failed";
        case RecordStatus::cancelled:
            return "cancelled";
        default:
            return "other";
    }
}

// Everything the run told its front, one line per call.
struct Recorder {
    // Holds progress, row and clearing entries in the order of the calls. Text lines go to the
    // other field, so this one can't show how a line and a row's end follow each other;
    // ASourceFinishesAfterItsLine uses its own observer for that.
    Lines events;
    std::string text;
    // The callbacks capture this, so the recorder has to stay alive and in place for as long as
    // the returned observer is in use.
    RunObserver observer() {
        RunObserver observer;
        // Clearing also empties the recorded text, so text holds just what a front would still
        // display, while the "replace" entry keeps the fact that it was cleared.
        observer.on_text_cleared = [this] {
            text.clear();
            events.push_back("replace");
        };
        observer.on_line = [this](std::string_view line) {
            text += line;
            text += '\n';
        };
        // std::to_string writes a floating-point value with six decimals, so one of three sources
        // done reads "progress 33.333333".
        observer.on_progress = [this](const RunProgress& progress) {
            events.push_back("progress " + std::to_string(progress.percent()) + " " +
                             progress.label);
        };
        observer.on_item_started = [this](std::size_t row) {
            events.push_back("row " + std::to_string(row) + " processing");
        };
        // One call leaves two entries here, the row's status and then "done". A run that ends
        // without a closing progress call therefore has "done" as its last event.
        observer.on_item_finished = [this](std::size_t row, RecordStatus status) {
            events.push_back("row " + std::to_string(row) + " " + status_name(status));
            events.push_back("done");
        };
        return observer;
    }
};

// Finds the backup by the ".backup_" in its name, because the rest of the name is not fixed.
// Returns an empty string if the folder has no such entry; with several, the first in sorted order
// wins.
std::string backup_of(const ProjectRecord& target) {
    for (const std::string& name : sorted_entries(target.pointcloud)) {
        if (name.find(".backup_") != std::string::npos) {
            return target.pointcloud + "/" + name;
        }
    }
    return {};
}

// GoogleTest builds a new fixture for each test, so directory, target and recorder start fresh
// every time, but they are shared by all runs within one test.
struct Run : ::testing::Test {
    TempDir dir;
    ProjectRecord target;
    Recorder recorder;

    // The shape has to be one that the analysis accepts as a merge target, as the record is
    // dereferenced without a check. A target without Elements still passes.
    void make_target(const ProjectShape& shape) {
        target = *analyze_merge_target(make_project(dir.path(), "Ziel", shape)).record;
    }
    // Creates the project beside the target in the same directory, so the name must differ from
    // "Ziel" and from the other sources of the test.
    ProjectRecord make_source(const std::string& name, const ProjectShape& shape) {
        return *analyze_source_project(make_project(dir.path(), name, shape));
    }
    // Needs make_target first. Tests that want other callbacks or a cancel request call run_merge
    // themselves.
    MergeRunResult run(const std::vector<ProjectRecord>& sources) {
        return run_merge(target, sources, recorder.observer());
    }
};

TEST_F(Run, LogHoldsEveryLineOfTheRunAndTheSavedTargetGainsTheScan) {
    make_target(with_scans(1, false));
    // Read before the run, since the expected LSDX text and the expected content of the backup are
    // both derived from it.
    const std::string lsdx_before = read_file(target.lsdx);
    const ProjectRecord source = make_source("Quelle", with_scans(1));

    const MergeRunResult result = run({source});

    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(fs::path(result.log_path).parent_path(), fs::path(target.path));
    EXPECT_TRUE(fs::path(result.log_path).filename().string().starts_with("merge_"));
    const std::string backup = backup_of(target);
    EXPECT_EQ(read_file(backup), lsdx_before);
    // The complete log in order: head, one block per source, the final statistics and the closing
    // counts. The target's 1.lsd already exists, so the source's file becomes 1_merged_1.lsd, and
    // the scan's FilePath is rewritten to that name.
    const Lines info_lines = {
        "=== MERGE GESTARTET ===",
        "Stammprojekt: Ziel",
        "Quellprojekte: 1",
        "Log-Datei: " + result.log_path,
        "Backup erstellt: " + backup,
        "",
        separator,
        "MERGE START: Quelle",
        separator,
        "[TARGET] Registration UUID: " + registration,
        "[TARGET] Existierender Cluster: 'Cluster' UUID=" + cluster,
        "[TARGET] Cluster gesamt: 1",
        "[SOURCE] Registration UUID: " + registration,
        "[SOURCE] Cluster: 'Cluster' UUID=" + cluster + " parent=" + registration,
        "[SOURCE] Scan: '1' UUID=" + first_scan + " parent=" + cluster,
        "[SOURCE] Cluster: 1, Scans: 1",
        "",
        "--- Kopiere LSD-Dateien ---",
        "  LSD kopiert (umbenannt): 1.lsd → 1_merged_1.lsd",
        "--- Kopiere PNG-Dateien ---",
        "",
        "--- Füge Cluster und Scans hinzu ---",
        "  CLUSTER EXISTIERT: 'Cluster' → verwende UUID " + cluster,
        "    FilePath lsd: 1.lsd → 1_merged_1.lsd",
        "  SCAN HINZUGEFÜGT: '1' UUID={neu-1} parent=" + cluster,
        "",
        "--- MERGE ZUSAMMENFASSUNG ---",
        "  Cluster hinzugefügt: 0",
        "  Cluster wiederverwendet: 1",
        "  Scans hinzugefügt: 1",
        "  LSD-Dateien kopiert: 1",
        "  PNG-Dateien kopiert: 1",
        separator,
        "",
        separator,
        "FINALE LSDX STATISTIK",
        separator,
        "  Cluster gesamt: 1",
        "  Scans gesamt: 2",
        "LSDX-Datei gespeichert",
        "Pfad: " + target.lsdx,
        "=== MERGE ABGESCHLOSSEN ===",
        "Erfolgreich: 1",
        "Fehlgeschlagen: 0",
    };
    // Every entry is expected at INFO level, so a single warning or error in a successful run
    // breaks the comparison.
    Lines expected;
    for (const std::string& line : info_lines) {
        expected.push_back("INFO - " + line);
    }
    // New UUIDs differ from run to run, hence the mask. A scan that kept its source UUID would
    // stay unmasked, as first_scan is in the known list, and would fail here.
    EXPECT_EQ(mask_new_uuids(log_entries(result.log_path), {registration, cluster, first_scan}),
              expected);

    // The preview path keeps the name 1.png, while the LSD path names the renamed copy. The
    // trailing line break and two spaces indent the closing Elements tag again, because the
    // insertion goes directly before that tag.
    const std::string added_scan =
        "<Element type=\"scan\" uuid=\"{neu-1}\" parents=\"" + cluster +
        "\" name=\"1\">\n      <References>\n        <FilePath "
        "type=\"lsd\">1_merged_1.lsd</FilePath>\n        <FilePath "
        "type=\"preview\">Previews/1.png</FilePath>\n      </References>\n    </Element>\n  ";
    // Building the expectation from the old text shows that the save changes nothing but the
    // inserted scan; formatting and all other elements must stay byte for byte the same.
    std::string expected_lsdx = lsdx_before;
    expected_lsdx.insert(expected_lsdx.rfind("</Elements>"), added_scan);
    EXPECT_EQ(mask_new_uuids(read_file(target.lsdx), {registration, cluster, first_scan}),
              expected_lsdx);
    EXPECT_EQ(sorted_entries(target.pointcloud),
              (Lines{"1.lsd", "1_merged_1.lsd", "Ziel.lsdx", fs::path(backup).filename()}));

    EXPECT_EQ(recorder.text, "=== MERGE LÄUFT ===\n\nLog: " + result.log_path +
                                 "\n\n✓ Backup erstellt\n✓ Quelle gemerged\n\n=== "
                                 "ZUSAMMENFASSUNG ===\nErfolgreich: 1\nFehlgeschlagen: 0\nLog: " +
                                 result.log_path + "\n");
    EXPECT_EQ(merge_finished_text(result),
              "Merge abgeschlossen!\n\nErfolgreich: 1\nFehlgeschlagen: 0\n\nDetails siehe: " +
                  result.log_path);
}

TEST_F(Run, FailingSourceAmongThreeIsMarkedAndTheOthersAreSavedOnce) {
    make_target(with_scans(1));
    const ProjectRecord first = make_source("A", with_scans(1));
    ProjectRecord broken = make_source("B", with_scans(1));
    // A folder stands where the record will list a file, so the copy of x.lsd fails. It is
    // appended after the analysis and comes after 1.lsd, so B has already made one copy that must
    // be removed again.
    make_folder(broken.pointcloud + "/x.lsd");
    broken.lsd_files.push_back("x.lsd");
    const ProjectRecord third = make_source("C", with_scans(2));

    const MergeRunResult result = run({first, broken, third});

    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    // Results and errors are indexed by the position of the source, so B is entry 1 in both and in
    // the row numbers of the events.
    EXPECT_EQ(result.sources,
              (std::vector<RecordStatus>{RecordStatus::succeeded, RecordStatus::failed,
                                         RecordStatus::succeeded}));
    EXPECT_EQ(result.succeeded, 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_NE(result.errors[1].find("x.lsd"), std::string::npos);
    // Progress is reported before a source starts, as the share of sources already behind it: 0, 1
    // and 2 of 3. The failed source counts as well, so the run still reaches 100.
    EXPECT_EQ(
        recorder.events,
        (Lines{"replace", "progress 0.000000 Merging 1/3: A", "row 0 processing", "row 0 succeeded",
               "done", "progress 33.333333 Merging 2/3: B", "row 1 processing", "row 1 failed",
               "done", "progress 66.666667 Merging 3/3: C", "row 2 processing", "row 2 succeeded",
               "done", "progress 100.000000 Fertig"}));
    EXPECT_NE(recorder.text.find("✓ A gemerged\n✗ Fehler bei B: " + result.errors[1] +
                                 "\n✓ C gemerged\n"),
              std::string::npos);
    const Lines entries = log_entries(result.log_path);
    EXPECT_NE(
        std::find(entries.begin(), entries.end(), "ERROR - Fehler bei B: " + result.errors[1]),
        entries.end());

    // A's scan and C's two: under the target's cluster, with the copies' names.
    const LsdxDocument saved = load_lsdx_file(target.lsdx);
    const XmlElement& elements = *first_child(saved.root, "Elements");
    // One scan of the target, one of A and two of C make 4; B adds none although its first file
    // was copied.
    const std::vector<const XmlElement*> scans = child_elements_of_type(elements, type_scan);
    ASSERT_EQ(scans.size(), 4u);
    Lines lsd_texts;
    for (const XmlElement* scan : scans) {
        EXPECT_EQ(*scan->attribute("parents"), cluster);
        // The LSD path is the first FilePath of a scan, before the preview, so front() picks the
        // name to compare.
        lsd_texts.push_back(find_descendants(*scan, "FilePath").front()->text.value());
    }
    // C's 1.lsd collides and gets number 4, whereas its 2.lsd is free in the target and keeps its
    // name.
    EXPECT_EQ(lsd_texts, (Lines{"1.lsd", "1_merged_1.lsd", "1_merged_4.lsd", "2.lsd"}));
    // B's copy 1_merged_3.lsd went again, while its number stays taken.
    Lines pointcloud = sorted_entries(target.pointcloud);
    std::erase(pointcloud, fs::path(backup_of(target)).filename().string());
    EXPECT_EQ(pointcloud, (Lines{"1.lsd", "1_merged_1.lsd", "1_merged_4.lsd", "2.lsd", "Previews",
                                 "Ziel.lsdx"}));
    // LSD and PNG copies draw on one counter: A takes 1 and 2, B takes 3 for its LSD file and
    // fails before any PNG, C takes 4 and 5.
    EXPECT_EQ(sorted_entries(*target.preview),
              (Lines{"1.png", "1_merged_2.png", "1_merged_5.png", "2.png"}));
}

// A front shows the end of the preview once a source is finished, so its line comes before.
TEST_F(Run, ASourceFinishesAfterItsLine) {
    make_target(with_scans(1));
    ProjectRecord broken = make_source("B", with_scans(1));
    make_folder(broken.pointcloud + "/x.lsd");
    broken.lsd_files.push_back("x.lsd");
    // Lines and finished sources go into one list, which is what makes their relative order
    // visible. The other callbacks stay unset.
    Lines calls;
    RunObserver observer;
    observer.on_line = [&](std::string_view line) { calls.emplace_back(line); };
    observer.on_item_finished = [&](std::size_t row, RecordStatus status) {
        calls.push_back("finished " + std::to_string(row) + " " + status_name(status));
    };

    const MergeRunResult result =
        run_merge(target, {make_source("A", with_scans(1)), broken}, observer);

    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(calls,
              (Lines{"=== MERGE LÄUFT ===", "", "Log: " + result.log_path, "", "✓ Backup erstellt",
                     "✓ A gemerged", "finished 0 succeeded", "✗ Fehler bei B: " + result.errors[1],
                     "finished 1 failed", "", "=== ZUSAMMENFASSUNG ===", "Erfolgreich: 1",
                     "Fehlgeschlagen: 1", "Log: " + result.log_path}));
}

// Looks for the prefix that a copy carries until it gets its final name, so true means that a copy
// in this folder is still unfinished.
bool has_temporary_copy(const std::string& folder) {
    for (const std::string& name : sorted_entries(folder)) {
        if (name.starts_with(merge_copy_temp_prefix)) {
            return true;
        }
    }
    return false;
}

// Doesn't use the fixture, because each case needs its own directory, target and recorder within
// one test.
TEST(RunStop, KeepsTheMergedSourcesAndRemovesTheCopiesOfTheSourceInWork) {
    struct Case {
        const char* name;
        bool inside_a_copy;  // else between the first and the second source
        // With A merged, these two always add up to the remaining two sources: B rolled back and C
        // not started, or B and C both not started.
        std::size_t rolled_back, not_started;
    };
    for (const Case& c : {Case{"inside the second source's copy", true, 1, 1},
                          Case{"between two sources", false, 0, 2}}) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const ProjectRecord target =
            *analyze_merge_target(make_project(dir.path(), "Ziel", with_scans(1))).record;
        std::vector<ProjectRecord> sources;
        for (const char* name : {"A", "B", "C"}) {
            const std::string root = make_project(dir.path(), name, with_scans(1));
            // Larger than one piece of a copy, so that the stop comes in its middle.
            write_file(root + "/" + name + "_PointCloud/1.lsd", std::string(20u << 20, 'x'));
            sources.push_back(*analyze_source_project(root));
        }
        const std::string first_copy = target.pointcloud + "/1_merged_1.lsd";
        CancelRequest cancel;
        // Asks for the stop from within the run. Once A's copy has its final name, a temporary
        // file in the folder means B's copy is under way, and its absence means that B has not
        // begun to copy.
        cancel.at_step = [&] {
            if (fs::exists(first_copy) &&
                has_temporary_copy(target.pointcloud) == c.inside_a_copy) {
                cancel.request();
            }
        };
        Recorder recorder;
        const MergeRunResult result = run_merge(target, sources, recorder.observer(), &cancel);

        // A stop still ends as done, because the work of the finished sources is saved; the
        // cancelled flag tells it apart from a full run.
        EXPECT_EQ(result.end, RunEnd::done);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.succeeded, 1u);
        EXPECT_EQ(result.rolled_back, c.rolled_back);
        EXPECT_EQ(result.not_started, c.not_started);
        // Just a source that was in work becomes cancelled. Those never begun keep the status
        // ready, which they had before the run.
        EXPECT_EQ(result.sources,
                  (std::vector<RecordStatus>{
                      RecordStatus::succeeded,
                      c.inside_a_copy ? RecordStatus::cancelled : RecordStatus::ready,
                      RecordStatus::ready}));
        EXPECT_FALSE(has_temporary_copy(target.pointcloud));
        EXPECT_FALSE(has_run_journal(target.path));
        Lines lsd_files;
        for (const std::string& name : sorted_entries(target.pointcloud)) {
            if (name.ends_with(".lsd")) {
                lsd_files.push_back(name);
            }
        }
        EXPECT_EQ(lsd_files, (Lines{"1.lsd", "1_merged_1.lsd"}));
        // The target's own scan and the one from A: the LSDX file was saved despite the stop.
        EXPECT_EQ(count_lsdx_scans(target.lsdx), 2u);
        const std::string log = read_file(result.log_path);
        EXPECT_NE(log.find("=== MERGE ABGEBROCHEN ==="), std::string::npos);
        EXPECT_NE(log.find("Nicht begonnen: " + std::to_string(c.not_started)), std::string::npos);
        EXPECT_EQ(merge_finished_text(result),
                  "Abgebrochen!\n\nErfolgreich: 1\nFehlgeschlagen: 0\nZurückgesetzt: " +
                      std::to_string(c.rolled_back) + "\nNicht begonnen: " +
                      std::to_string(c.not_started) + "\n\nDetails siehe: " + result.log_path);
        // The bar stays at one of three sources and doesn't jump to 100.
        EXPECT_EQ(recorder.events.back(), "progress 33.333333 Abgebrochen");
    }
}

TEST_F(Run, SaveThatCannotReplaceTheLsdxRemovesEveryCopyOfTheRun) {
    TRELVANE_SKIP_UNLESS_ROOT("make the LSDX file immutable");
    make_target(with_scans(1));
    const std::string lsdx_before = read_file(target.lsdx);
    const Lines pointcloud_before = sorted_entries(target.pointcloud);
    const Lines previews_before = sorted_entries(*target.preview);
    // An immutable file can't be replaced or removed, even by root, while its folder stays
    // writable. Backup and copies therefore succeed and the run fails only when it saves.
    set_immutable(target.lsdx, true);

    const MergeRunResult result =
        run({make_source("A", with_scans(2)), make_source("B", with_scans(1))});
    // Cleared before the first assertion, since a failing ASSERT leaves the test at once and the
    // flag would keep the temporary directory from being deleted.
    set_immutable(target.lsdx, false);

    ASSERT_EQ(result.end, RunEnd::rolled_back);
    // Both sources were merged before the save failed, so they still count as succeeded although
    // nothing of them remains.
    EXPECT_EQ(result.succeeded, 2u);
    // A has two scans and B one, each with an LSD and a PNG file: 4 + 2 = 6 copies.
    EXPECT_EQ(result.copies_removed, 6u);
    EXPECT_TRUE(result.copies_left.empty());
    EXPECT_NE(result.message.find(target.lsdx), std::string::npos) << result.message;
    EXPECT_EQ(read_file(target.lsdx), lsdx_before);
    Lines pointcloud_after = sorted_entries(target.pointcloud);
    // The backup is meant to stay after a rollback, so it is taken out before the folder is
    // compared with its earlier state.
    std::erase(pointcloud_after, fs::path(backup_of(target)).filename().string());
    EXPECT_EQ(pointcloud_after, pointcloud_before);
    EXPECT_EQ(sorted_entries(*target.preview), previews_before);

    const Lines entries = log_entries(result.log_path);
    // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2], "ERROR - Kritischer Fehler: " + result.message);
    EXPECT_EQ(entries.back(), "INFO - Kopien dieses Laufs entfernt: 6");
    EXPECT_EQ(merge_error_text(result),
              "Fehler beim Merge:\n" + result.message +
                  "\n\nDie 6 in diesem Lauf kopierten Dateien wurden wieder entfernt; die "
                  "LSDX-Datei des Stammprojekts ist unverändert.");
    EXPECT_EQ(recorder.events.back(), "done");  // no "Fertig"
    EXPECT_FALSE(has_run_journal(target.path));
}

// Something outside the run takes a temporary name the journal planned while the source is
// copied: the copy refuses it, only that source fails, and a recovery from that moment (a kill)
// leaves the file alone, as the failed source's copies are marked removed.
TEST_F(Run, PlannedCopyNameTakenDuringTheSourceFailsItAndRecoveryLeavesTheNameAlone) {
    make_target(with_scans(1));
    const std::string lsdx_before = read_file(target.lsdx);
    const Lines pointcloud_before = sorted_entries(target.pointcloud);
    const std::string stopped = dir / "angehalten";
    std::string taken;
    RunObserver observer = recorder.observer();
    // The journal is already on disk when the first bytes are copied and lists the planned
    // temporary names, so the test can read the second one and occupy it in time. The check for an
    // empty name makes this happen once.
    observer.on_bytes_copied = [&](std::uint64_t) {
        if (taken.empty()) {  // during the first copy of A; its second is planned to come next
            taken = read_run_journal(target.path)->sources.at(0).copies.at(1).temporary_path;
            write_file(taken, "fremd");
        }
    };
    // Copies the project when A has just failed, journal included, which is the state a kill at
    // that moment would leave. The later call for B finds the folder and leaves the copy as it is.
    observer.on_item_finished = [&](std::size_t, RecordStatus) {
        if (!fs::exists(stopped)) {
            fs::copy(target.path, stopped, fs::copy_options::recursive);
        }
    };

    const MergeRunResult result = run_merge(
        target, {make_source("A", with_scans(2)), make_source("B", with_scans(1))}, observer);

    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(result.sources,
              (std::vector<RecordStatus>{RecordStatus::failed, RecordStatus::succeeded}));
    EXPECT_TRUE(taken.starts_with(target.pointcloud + "/" + std::string(merge_copy_temp_prefix)));
    // The error names the occupied path, so the user can tell which file was in the way.
    EXPECT_NE(result.errors[0].find(taken + " (Datei existiert bereits)"), std::string::npos)
        << result.errors[0];
    EXPECT_EQ(read_file(taken), "fremd");
    EXPECT_FALSE(has_run_journal(target.path));

    const std::string stopped_pointcloud = stopped + "/Ziel_PointCloud";
    // Recovery works on the copied folder, since the real run went on, finished B and removed its
    // own journal.
    const RecoveryResult recovered = recover_interrupted_run(stopped, RecoveryAction::roll_back);
    ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
    EXPECT_EQ(read_file(stopped_pointcloud + "/" + fs::path(taken).filename().string()), "fremd");
    EXPECT_EQ(read_file(stopped_pointcloud + "/Ziel.lsdx"), lsdx_before);
    // What must remain is the earlier content, the foreign file and the backup, which has the same
    // name in the copied folder. None of A's copies may be left. Sorting again is needed because
    // the two names are appended at the end.
    Lines expected = pointcloud_before;
    expected.push_back(fs::path(taken).filename().string());
    expected.push_back(fs::path(backup_of(target)).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_entries(stopped_pointcloud), expected);
}

TEST_F(Run, TargetAsItsOwnSourceOrATwiceGivenSourceStartsNothing) {
    make_target(with_scans(2));
    const ProjectRecord source = make_source("Quelle", with_scans(1));
    // As a screen has them when the sources were searched before the target was analysed.
    const ProjectRecord itself = *analyze_source_project(target.path);
    struct Case {
        std::string name;
        std::vector<ProjectRecord> sources;
        std::string message;
    };
    const Case cases[] = {
        {"itself",
         {itself},
         "Das Quellprojekt " + target.path + " ist das Stammprojekt " + target.path +
             ": ein Projekt kann nicht in sich selbst gemergt werden."},
        {"twice",
         {source, source},
         "Das Quellprojekt " + source.path + " wurde bereits als " + source.path +
             " angegeben: dasselbe Projekt würde zweimal gemergt."},
    };
    // Taken after all projects exist and compared after each case, so the second case also starts
    // from an untouched tree.
    const std::vector<std::string> before = testing::tree_snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergeRunResult result = run(c.sources);
        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(testing::tree_snapshot(dir.path()), before);  // no log, backup or copy
    }
}

TEST_F(Run, TargetWithoutElementsFailsEverySourceAndSavesNothing) {
    ProjectShape shape = with_scans(1);
    // The document can be read but has no Elements to which a scan could be added, so the failure
    // lies with the target and hits every source.
    shape.lsdx_text = "<LSDX><Project /></LSDX>";
    make_target(shape);
    const Lines before = sorted_entries(target.pointcloud);

    const MergeRunResult result = run({make_source("A", with_scans(1))});

    // With no source merged there is nothing to save, so the run ends as rolled back and not as
    // done with failures.
    ASSERT_EQ(result.end, RunEnd::rolled_back);
    EXPECT_EQ(result.sources, (std::vector<RecordStatus>{RecordStatus::failed}));
    EXPECT_EQ(result.copies_removed, 0u);
    EXPECT_EQ(read_file(target.lsdx), "<LSDX><Project /></LSDX>");
    EXPECT_EQ(sorted_entries(target.pointcloud).size(), before.size() + 1);  // the backup
    // Without removed copies the text ends after the message; the sentence on removed files
    // appears when there are some, as with the 6 above.
    EXPECT_EQ(merge_error_text(result), "Fehler beim Merge:\n" + result.message);
}

TEST_F(Run, MergeLogThatCannotBeOpenedStartsNothing) {
    TRELVANE_SKIP_UNLESS_ROOT("make the project root immutable");
    make_target(with_scans(1));
    const Lines before = sorted_entries(target.pointcloud);
    // The flag on the project root blocks new entries directly in it, where the log belongs. The
    // point cloud folder below isn't covered by it, so its unchanged listing shows that the run
    // stopped before making a backup.
    set_immutable(target.path, true);

    // Source A is created beside the target, not in it, so the flag doesn't hinder it.
    const MergeRunResult result = run({make_source("A", with_scans(1))});
    set_immutable(target.path, false);

    ASSERT_EQ(result.end, RunEnd::refused);
    // Not even the clearing call arrives, so a front keeps what it was showing when a run is
    // refused.
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(sorted_entries(target.pointcloud), before);
    EXPECT_TRUE(merge_error_text(result).starts_with("Der Merge konnte nicht gestartet werden:\n"));
    EXPECT_NE(result.message.find(target.path), std::string::npos) << result.message;
}

}  // namespace
}  // namespace trelvane
