/*
 * Runs the batch search and the batch renaming on real project folders in temporary directories
 * and checks what they report and what they leave on disk. Most run tests build projects, search
 * the main folder, hand the records to the run and compare progress, statuses, view lines, logs
 * and files with expected values put together by the helpers below. Projects are worked in the
 * order the file system lists them, so expectations are built from that listing and not from the
 * order of creation. Clock times and backup stamps differ from run to run and are masked before
 * texts are compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "project/cancel_request.h"
#include "project/paths.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unlistable.h"

namespace trelvane {
namespace {

using testing::log_entries;
using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::scans_and_lsdx;
using testing::sorted_entries;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Removed from cluster names only: "Halle_Scan" gets the cluster name "Halle", while its scans
// keep the full prefix "Halle_Scan". No other project name used here contains the string, so those
// names stay whole.
const std::vector<std::string> cleanup = {"_Scan"};

// The names of the sub-folders that are projects, in the order the file system lists them.
Lines listed_among(const std::string& folder, const Lines& projects) {
    Lines names;
    // Walking the listing and not the wanted names is what gives the result its order; a wanted
    // name that is not in the folder simply drops out.
    for (const std::string& name : list_folder(folder)) {
        if (std::find(projects.begin(), projects.end(), name) != projects.end()) {
            names.push_back(name);
        }
    }
    return names;
}

Lines names_of(const std::vector<ProjectRecord>& records) {
    Lines names;
    for (const ProjectRecord& record : records) {
        names.push_back(record.name);
    }
    return names;
}

// Replaces the parts of a log text that depend on the time of the run. The clock pattern is
// anchored, so only a time at the very start is masked. The backup pattern also takes an optional
// counter after the stamp, so "A.lsdx.backup_" with stamp and "_1" becomes "A.lsdx.backup_STAMP",
// just as it does without the counter.
std::string masked(const std::string& text) {
    static const std::regex clock(R"(^\[\d\d:\d\d:\d\d\] )");
    static const std::regex backup(R"(\.backup_\d{8}_\d{6}(_\d+)?)");
    return std::regex_replace(std::regex_replace(text, clock, "[hh:mm:ss] "), backup,
                              ".backup_STAMP");
}

// Masks line by line, because the anchored clock pattern would match only once in a joined text.
Lines masked(const Lines& lines) {
    Lines result;
    for (const std::string& line : lines) {
        result.push_back(masked(line));
    }
    return result;
}

// Everything a run reports, in order.
struct Recorded {
    // Filled together with the labels in one callback, so the same index in both belongs to the
    // same progress report.
    std::vector<double> percents;
    Lines labels;
    // Starts and ends share one list so that their order can be checked. When projects run one
    // after the other, the project at position i has its start at index 2i and its end at 2i + 1.
    std::vector<std::pair<std::size_t, RecordStatus>> statuses;
    Lines view;

    // The callbacks hold a pointer to this object, so it has to stay alive and in place until the
    // run using the observer has returned.
    RunObserver observer() {
        RunObserver observer;
        observer.on_progress = [this](const RunProgress& progress) {
            percents.push_back(progress.percent());
            labels.push_back(progress.label);
        };
        observer.on_item_started = [this](std::size_t position) {
            statuses.emplace_back(position, RecordStatus::processing);
        };
        observer.on_item_finished = [this](std::size_t position, RecordStatus status) {
            statuses.emplace_back(position, status);
        };
        // The view is copied into a string of its own, as the text behind it need not outlive the
        // call.
        observer.on_line = [this](std::string_view line) { view.emplace_back(line); };
        return observer;
    }
};

// Counts the entries of the process's descriptor folder, which ties it to Linux. The iterator's
// own descriptor is counted in each call, so it cancels out when two results are compared.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Searches anew before running, so a second call on the same folder works from the state the first
// one left. A search error is recorded as a test failure, but the run still goes ahead with the
// projects found.
BatchRunResult run_over(const std::string& main, Recorded& recorded) {
    const BatchSearch search = search_batch_projects(main, cleanup);
    EXPECT_FALSE(search.error.has_value());
    return run_batch(main, search.projects, cleanup, recorded.observer());
}

// The view lines (and summary log messages) of one project's part of the run.
Lines project_block(const std::string& name, const std::string* error = nullptr) {
    Lines lines = {"--- Projekt: " + name + " ---"};
    lines.push_back(error ? "✗ Fehler bei " + name + ": " + *error
                          : "✓ " + name + " erfolgreich verarbeitet");
    // The blank line ending a block is a reported line like the others: with a prefix it becomes
    // "[hh:mm:ss] " or "INFO - " with nothing after it.
    lines.push_back("");
    return lines;
}

// The first five lines of a run, the blank one included; the count is the number of projects
// handed to the run, not of those that succeed.
Lines header(const std::string& main, std::size_t count) {
    return {"=== Batch-Verarbeitung gestartet ===", "Hauptverzeichnis: " + main,
            "Anzahl Projekte: " + std::to_string(count),
            "Batch-Log: " + main + "/batch_summary.log", ""};
}

// Exactly four lines, on which the failure test relies when it cuts the last four entries off the
// summary log. A cancelled run ends with a different, longer block.
Lines summary(std::size_t total, std::size_t succeeded, std::size_t failed) {
    return {"=== ZUSAMMENFASSUNG ===", "Gesamt: " + std::to_string(total),
            "Erfolgreich: " + std::to_string(succeeded),
            "Fehlgeschlagen: " + std::to_string(failed)};
}

// Lets one list of messages serve for both the view, with the masked clock in front, and the log
// files, with the level in front.
Lines with_prefix(const std::string& prefix, const Lines& lines) {
    Lines result;
    for (const std::string& line : lines) {
        result.push_back(prefix + line);
    }
    return result;
}

// The two lists must be different objects, since a vector cannot insert a range of its own
// elements.
void append(Lines& to, const Lines& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(BatchSearch, KeepsListingOrderAndSkipsWhatIsNoProject) {
    TempDir main;
    for (const char* name : {"Halle_Scan", "Keller", "2023_01"}) {
        make_project(main.path(), name, with_scans(2));
    }
    // Three things the search must pass over: a folder without a point-cloud folder, one whose
    // point-cloud folder holds no ".lsdx" file, and a plain file.
    make_folder(main / "Ohne_Punktwolke/Daten");
    make_folder(main / "Ohne_LSDX/Ohne_LSDX_PointCloud");
    write_file(main / "notiz.txt", "kein Projekt");
    // The ending is in capitals, so the file must not count as a scan: "Keller" still has to
    // report 2 and not 3.
    write_file(pointcloud_of(main / "Keller") + "/x.LSD", "zählt nicht");

    const BatchSearch search = search_batch_projects(main.path(), cleanup);

    EXPECT_FALSE(search.error.has_value());
    EXPECT_EQ(names_of(search.projects),
              listed_among(main.path(), {"Halle_Scan", "Keller", "2023_01"}));
    for (const ProjectRecord& record : search.projects) {
        SCOPED_TRACE(record.name);
        EXPECT_EQ(record.path, main / record.name);
        EXPECT_EQ(record.cluster_name, record.name == "Halle_Scan" ? "Halle" : record.name);
        EXPECT_EQ(record.scan_count, 2u);
        EXPECT_EQ(record.status, RecordStatus::pending);
    }
    // The text depends on the count alone; zero has a wording of its own instead of "0
    // Trelvane-Projekte".
    EXPECT_EQ(projects_found_text(3), "3 Trelvane-Projekte gefunden.");
    EXPECT_EQ(projects_found_text(0), "Keine Trelvane-Projekte gefunden.");
}

TEST(BatchSearch, AFolderThatCannotBeListedEndsTheSearchKeepingWhatWasFound) {
    TempDir main;
    for (const char* name : {"A", "B", "C", "Gesperrt"}) {
        make_project(main.path(), name, with_scans(1));
    }
    // Without its expected point-cloud folder the search has to list the locked folder.
    std::filesystem::rename(pointcloud_of(main / "Gesperrt"), main / "Gesperrt/Alt_PointCloud");
    // The expected result depends on where the listing puts the locked folder: for the order B,
    // Gesperrt, A, C it is just B, and if the locked folder comes first it is empty. It is worked
    // out before the folder is locked.
    Lines before_lock;
    for (const std::string& name : list_folder(main.path())) {
        if (name == "Gesperrt") {
            break;
        }
        before_lock.push_back(name);
    }

    BatchSearch search;
    {
        // The inner block ends the lock's lifetime right after the search, so the checks and the
        // removal of the temporary folder no longer meet a locked folder. The search result is
        // declared outside to survive it.
        const testing::UnlistableFolder locked(main / "Gesperrt");
        search = search_batch_projects(main.path(), cleanup);
    }

    // Must stop the test when there is no error, because the next checks dereference it.
    ASSERT_TRUE(search.error.has_value());
    EXPECT_NE(search.error->find(main / "Gesperrt"), std::string::npos) << *search.error;
    EXPECT_NE(search.error->find("Keine Berechtigung"), std::string::npos) << *search.error;
    EXPECT_EQ(names_of(search.projects), before_lock);
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty main folder
// of its own.
struct BatchRunTest : ::testing::Test {
    TempDir main;
};

TEST_F(BatchRunTest, FourProjectsReportProgressStatusesAndEveryLine) {
    const Lines names = {"Halle_Scan", "Keller", "Dach", "Hof"};
    for (const std::string& name : names) {
        make_project(main.path(), name, with_scans(2));
    }
    Recorded recorded;
    // Taken before the run as the baseline; a project log left open would show up as more than the
    // one extra descriptor allowed below.
    const std::size_t descriptors = open_descriptors();
    const BatchRunResult result = run_over(main.path(), recorded);
    const Lines order = listed_among(main.path(), names);
    // Each project log is closed with its project; only the summary log stays open.
    EXPECT_LE(open_descriptors(), descriptors + 1);

    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.succeeded, 4u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(result.summary_log_path, main / "batch_summary.log");
    // Progress is reported before each project and once at the end, so it counts finished
    // projects: "Verarbeite 2/4" comes with 1 of 4 done, which is 25. These values are exact as
    // doubles, so plain equality works.
    EXPECT_EQ(recorded.percents, (std::vector<double>{0, 25, 50, 75, 100}));
    EXPECT_EQ(recorded.labels,
              (Lines{"Verarbeite 1/4: " + order[0], "Verarbeite 2/4: " + order[1],
                     "Verarbeite 3/4: " + order[2], "Verarbeite 4/4: " + order[3], "Fertig"}));
    std::vector<std::pair<std::size_t, RecordStatus>> statuses;
    for (std::size_t i = 0; i < 4; ++i) {
        statuses.emplace_back(i, RecordStatus::processing);
        statuses.emplace_back(i, RecordStatus::succeeded);
    }
    EXPECT_EQ(recorded.statuses, statuses);

    // The view and the summary log must carry the same messages in the same order, differing only
    // in their prefix.
    Lines messages = header(main.path(), 4);
    for (const std::string& name : order) {
        append(messages, project_block(name));
    }
    append(messages, summary(4, 4, 0));
    EXPECT_EQ(masked(recorded.view), with_prefix("[hh:mm:ss] ", messages));
    EXPECT_EQ(log_entries(main / "batch_summary.log"), with_prefix("INFO - ", messages));

    const std::string root = main / "Halle_Scan";
    // The order matters here. The backup comes before the first rename, and each kind of file
    // first moves completely to temporary names and then to the final ones, so that a new name
    // cannot collide with a file still waiting for its turn. The ".lsdx" file is updated last,
    // when the names it refers to exist.
    EXPECT_EQ(masked(log_entries(root + "/renamer.log")),
              with_prefix("INFO - ", {"Batch-Verarbeitung gestartet für: " + root,
                                      "Clustername: Halle_Scan → Halle",
                                      "Scan-Namen-Präfix: Halle_Scan",
                                      "Entfernte Strings: _Scan",
                                      "Backup erstellt: Halle_Scan.lsdx.backup_STAMP",
                                      "LSD: 1.lsd → temp",
                                      "LSD: 2.lsd → temp",
                                      "LSD: temp → Halle_Scan_01.lsd",
                                      "LSD: temp → Halle_Scan_02.lsd",
                                      "PNG: 1.png → temp",
                                      "PNG: 2.png → temp",
                                      "PNG: temp → Halle_Scan_01.png",
                                      "PNG: temp → Halle_Scan_02.png",
                                      "Clustername: 'Cluster' → 'Halle'",
                                      "  Entfernte Strings: _Scan",
                                      "Scan-Name: '1' → 'Halle_Scan_01'",
                                      "Scan-Name: '2' → 'Halle_Scan_02'",
                                      "LSDX FilePath: 1.lsd → Halle_Scan_01.lsd",
                                      "LSDX FilePath: Previews/1.png → Previews/Halle_Scan_01.png",
                                      "LSDX FilePath: 2.lsd → Halle_Scan_02.lsd",
                                      "LSDX FilePath: Previews/2.png → Previews/Halle_Scan_02.png",
                                      "LSDX-Datei erfolgreich aktualisiert",
                                      "Verarbeitung abgeschlossen"}));
    EXPECT_EQ(sorted_entries(pointcloud_of(root) + "/Previews"),
              (Lines{"Halle_Scan_01.png", "Halle_Scan_02.png"}));
    EXPECT_EQ(
        batch_done_text(result),
        "Verarbeitung abgeschlossen!\n\nErfolgreich: 4\nFehlgeschlagen: 0\n\nDetails siehe: " +
            main / "batch_summary.log");
}

// A front may show the end of the log once a project is finished, so its line comes before.
TEST_F(BatchRunTest, AProjectFinishesAfterItsResultLine) {
    const Lines names = {"A", "B"};
    for (const std::string& name : names) {
        make_project(main.path(), name, with_scans(1));
    }
    // Both callbacks write to this one list, which is what makes their relative order visible. The
    // observer's other callbacks stay unset, so the run also has to manage without them.
    Lines calls;
    RunObserver observer;
    observer.on_line = [&](std::string_view line) { calls.emplace_back(line); };
    observer.on_item_finished = [&](std::size_t position, RecordStatus) {
        calls.push_back("finished " + std::to_string(position));
    };
    const BatchSearch search = search_batch_projects(main.path(), cleanup);

    run_batch(main.path(), search.projects, cleanup, observer);

    const Lines order = listed_among(main.path(), names);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto finished =
            std::find(calls.begin(), calls.end(), "finished " + std::to_string(i));
        // Rules out the first position, as the line before it is read below. That line must be the
        // result line itself, so the project has to finish before the blank line that closes its
        // block.
        ASSERT_NE(finished, calls.begin());
        ASSERT_NE(finished, calls.end());
        EXPECT_EQ(masked(*std::prev(finished)),
                  "[hh:mm:ss] ✓ " + order[i] + " erfolgreich verarbeitet");
    }
}

TEST_F(BatchRunTest, AFailingProjectIsLeftAsBeforeAndTheOthersGoOn) {
    TRELVANE_SKIP_UNLESS_ROOT("make the preview folder immutable");
    const Lines names = {"A", "B", "C"};
    for (const std::string& name : names) {
        make_project(main.path(), name, with_scans(3));
    }
    // The project to fail is picked by its place in the listing, so that one project runs before
    // it and one after it, whatever the order is.
    const Lines order = listed_among(main.path(), names);
    const std::string failing = main / order[1];
    const std::string previews = pointcloud_of(failing) + "/Previews";
    const std::string lsdx_before = read_file(pointcloud_of(failing) + "/" + order[1] + ".lsdx");
    const Lines before = tree_snapshot(failing);
    // The ".lsd" renames succeed, the first ".png" rename fails, so they have to be undone.
    testing::set_immutable(previews, true);

    Recorded recorded;
    const BatchRunResult result = run_over(main.path(), recorded);
    // Lifted before the checks: an immutable folder could not be emptied when the temporary
    // directory is removed.
    testing::set_immutable(previews, false);

    EXPECT_EQ(result.succeeded, 2u);
    EXPECT_EQ(result.failed, 1u);
    // Index 3 is the end of the second project and index 5 the end of the third, each project
    // having added a start and an end.
    EXPECT_EQ(recorded.statuses[3], std::pair(std::size_t{1}, RecordStatus::failed));
    EXPECT_EQ(recorded.statuses[5], std::pair(std::size_t{2}, RecordStatus::succeeded));

    // Besides its log and the backup, the failed project is exactly as it was.
    Lines after;
    std::string backup;
    for (const std::string& entry : tree_snapshot(failing)) {
        // A snapshot entry is split at its first "=" into path and content. The log and the backup
        // are new since the first snapshot and are set aside; what remains must be equal to it.
        const std::string path = entry.substr(0, entry.find('='));
        if (path.find(".backup_") != std::string::npos) {
            backup = entry;
        } else if (!path.ends_with("/renamer.log")) {
            after.push_back(entry);
        }
    }
    EXPECT_EQ(after, before);
    // The backup has to hold the ".lsdx" text from before the run, not a partly updated one.
    EXPECT_TRUE(backup.ends_with("=" + lsdx_before)) << backup;

    const Lines entries = log_entries(main / "batch_summary.log");
    const auto error_line = std::find_if(entries.begin(), entries.end(), [](const std::string& e) {
        return e.starts_with("ERROR - ");
    });
    ASSERT_NE(error_line, entries.end());
    EXPECT_TRUE(error_line->starts_with("ERROR - ✗ Fehler bei " + order[1] + ": ")) << *error_line;
    // The message spans two lines but counts as one log entry, so its end can be checked on the
    // same string as its start.
    EXPECT_TRUE(
        error_line->ends_with("Alle Dateien tragen wieder ihre alten Namen.\nDas Projekt "
                              "wurde so belassen, wie es war."))
        << *error_line;
    EXPECT_EQ(Lines(entries.end() - 4, entries.end()), with_prefix("INFO - ", summary(3, 2, 1)));
    for (const std::size_t done : {0, 2}) {
        EXPECT_EQ(
            sorted_entries(pointcloud_of(main / order[done]) + "/Previews"),
            (Lines{order[done] + "_01.png", order[done] + "_02.png", order[done] + "_03.png"}));
    }
}

// The run is stopped at three different points with three projects of three scans each. Projects
// finished before the stop stay renamed, the one in work is rolled back and later ones are never
// touched, so succeeded, rolled back and not started add up to 3 in each case.
TEST(BatchRunStop, TakesBackTheProjectInWorkAndLeavesTheRestAsTheyAre) {
    struct Case {
        const char* name;
        // Whether the run is to stop at this step, given the second project's point-cloud folder.
        bool (*stop_here)(const std::string& second);
        std::size_t succeeded, rolled_back, not_started;
        std::size_t undone;  // renames of the second project taken back, each logged
    };
    // The undone counts follow from the stopping point. When "2.lsd" is gone, two files have moved
    // to temporary names, which gives 2. When the last ".png" has its final name, three ".lsd" and
    // three ".png" files have each been renamed twice, which gives 12.
    const Case cases[] = {
        {"before the first project", [](const std::string&) { return true; }, 0, 0, 3, 0},
        {"in the second project's first phase",
         [](const std::string& second) { return !fs::exists(second + "/2.lsd"); }, 1, 1, 1, 2},
        {"before the second project's save",
         [](const std::string& second) {
             // The final scan names start with the project's folder name, which is the parent of
             // the point-cloud folder. "_03.png" is the last rename of all, so its presence means
             // that only the save is left.
             return fs::exists(second + "/Previews/" +
                               fs::path(second).parent_path().filename().string() + "_03.png");
         },
         1, 1, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir main;
        for (const char* name : {"Halle", "Keller", "Dach"}) {
            make_project(main.path(), name, with_scans(3));
        }
        const BatchSearch search = search_batch_projects(main.path(), cleanup);
        ASSERT_EQ(search.projects.size(), 3u);
        std::vector<Lines> before;
        for (const ProjectRecord& record : search.projects) {
            before.push_back(scans_and_lsdx(record.path));
        }
        const std::string second = search.projects[1].pointcloud;
        CancelRequest cancel;
        // Called from inside the run at its steps. It refers to the case, the folder path and the
        // request by reference, so these must outlive the run.
        cancel.at_step = [&] {
            if (c.stop_here(second)) {
                cancel.request();
            }
        };
        Recorded recorded;
        const BatchRunResult result =
            run_batch(main.path(), search.projects, cleanup, recorded.observer(), &cancel);

        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.succeeded, c.succeeded);
        EXPECT_EQ(result.failed, 0u);
        EXPECT_EQ(result.rolled_back, c.rolled_back);
        EXPECT_EQ(result.not_started, c.not_started);
        for (std::size_t i = 0; i < 3; ++i) {
            const ProjectRecord& record = search.projects[i];
            // Neither a finished, a rolled-back nor an untouched project may keep a run journal.
            EXPECT_FALSE(has_run_journal(record.path)) << record.name;
            // Projects run in list order, so the finished ones are exactly the first ones; the
            // others must match the state recorded before the run.
            if (i < c.succeeded) {
                EXPECT_TRUE(fs::exists(record.pointcloud + "/" + record.name + "_03.lsd"));
            } else {
                EXPECT_EQ(scans_and_lsdx(record.path), before[i]) << record.name;
            }
        }
        if (c.rolled_back == 1) {
            const std::string log = read_file(search.projects[1].path + "/renamer.log");
            std::size_t undone = 0;
            // Each rename taken back leaves one marked line in the project's own log, which
            // survives the rollback. Searching on from one past the last hit counts each mark
            // once.
            for (std::size_t at = log.find("(rückgängig)"); at != std::string::npos;
                 at = log.find("(rückgängig)", at + 1)) {
                ++undone;
            }
            EXPECT_EQ(undone, c.undone);
            // The cancelled status has to be the very last one, which also shows that the third
            // project was never reported as started.
            EXPECT_EQ(recorded.statuses.back(), std::pair(std::size_t{1}, RecordStatus::cancelled));
        } else {
            EXPECT_TRUE(recorded.statuses.empty());
        }
        EXPECT_EQ(recorded.labels.back(), "Abgebrochen");
        // The closing block of a cancelled run has six lines, two more than a normal summary: the
        // projects rolled back and those not begun. Fixed counts such as "Fehlgeschlagen: 0" are
        // shown even when zero.
        const Lines tail(recorded.view.end() - 6, recorded.view.end());
        EXPECT_EQ(masked(tail),
                  with_prefix("[hh:mm:ss] ",
                              {"=== ABGEBROCHEN ===", "Gesamt: 3",
                               "Erfolgreich: " + std::to_string(c.succeeded), "Fehlgeschlagen: 0",
                               "Zurückgesetzt: " + std::to_string(c.rolled_back),
                               "Nicht begonnen: " + std::to_string(c.not_started)}));
        EXPECT_EQ(batch_done_text(result),
                  "Abgebrochen!\n\nErfolgreich: " + std::to_string(c.succeeded) +
                      "\nFehlgeschlagen: 0\nZurückgesetzt: " + std::to_string(c.rolled_back) +
                      "\nNicht begonnen: " + std::to_string(c.not_started) +
                      "\n\nDetails siehe: " + result.summary_log_path);
    }
}

// A refused and a rolled-back run read the same, since the project is unchanged in both. Only an
// incomplete rollback gets another sentence, which gives the number of displaced files and not
// their names.
TEST(ProjectFailureText, SaysHowTheProjectWasLeft) {
    const DisplacedFile displaced{"/p/1.lsd_temp_1", "/p/1.lsd"};
    struct Case {
        RunEnd outcome;
        std::vector<DisplacedFile> displaced;
        std::string text;
    };
    for (const Case& c :
         {Case{RunEnd::refused, {}, "kaputt\nDas Projekt wurde so belassen, wie es war."},
          Case{RunEnd::rolled_back, {}, "kaputt\nDas Projekt wurde so belassen, wie es war."},
          Case{RunEnd::incomplete,
               {displaced},
               "kaputt\nDas Projekt konnte nicht ganz zurückgesetzt werden (Dateien unter "
               "anderen Namen: 1)."}}) {
        // The result is filled by position, so the braces depend on the order of its members.
        EXPECT_EQ(project_failure_text(
                      {{c.outcome, RefusalReason::none, "kaputt"}, {}, c.displaced, {}, {}}),
                  c.text);
    }
}

TEST_F(BatchRunTest, ASecondRunRenamesNothingYetBacksUpAndRewritesEveryLsdx) {
    for (const char* name : {"A", "B"}) {
        make_project(main.path(), name, with_scans(2));
    }
    Recorded first;
    run_over(main.path(), first);
    const std::string lsdx = pointcloud_of(main / "A") + "/A.lsdx";
    // Leaves a trace that only a real rewrite removes: if the second run skipped the file because
    // no name changes, the newline would still be there.
    write_file(lsdx, read_file(lsdx) + "\n");  // the rewrite must save it anew
    // Kept to show that rewriting an already renamed project gives the same bytes again.
    const std::string renamed = read_file(pointcloud_of(main / "B") + "/B.lsdx");

    Recorded second;
    const BatchRunResult result = run_over(main.path(), second);

    EXPECT_EQ(result.succeeded, 2u);
    EXPECT_EQ(read_file(pointcloud_of(main / "B") + "/B.lsdx"), renamed);
    EXPECT_FALSE(read_file(lsdx).ends_with("\n")) << "saved again by the rewrite";
    for (const char* name : {"A", "B"}) {
        SCOPED_TRACE(name);
        const Lines entries = sorted_entries(pointcloud_of(main / name));
        // One backup per run; the second run must neither replace the first backup nor leave its
        // own out.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string& e) { return e.find(".backup_") != e.npos; }),
                  2);
        const Lines lines = masked(log_entries(main / name + "/renamer.log"));
        // Both runs append to the same project log. The log opens with the first run's start line,
        // so the search begins one entry later and finds the start of the second run.
        const Lines second_run(std::find(lines.begin() + 1, lines.end(),
                                         "INFO - Batch-Verarbeitung gestartet für: " + main / name),
                               lines.end());
        // No rename lines and no line on removed strings appear, as the names are already final
        // and contain nothing to remove. The cluster name is still logged, from "A" to "A".
        EXPECT_EQ(
            second_run,
            with_prefix("INFO - ",
                        {"Batch-Verarbeitung gestartet für: " + main / name,
                         std::string("Clustername: ") + name + " → " + name,
                         std::string("Scan-Namen-Präfix: ") + name,
                         std::string("Backup erstellt: ") + name + ".lsdx.backup_STAMP",
                         std::string("Clustername: '") + name + "' → '" + name + "'",
                         "LSDX-Datei erfolgreich aktualisiert", "Verarbeitung abgeschlossen"}));
    }
    const Lines summary_lines = log_entries(main / "batch_summary.log");
    EXPECT_EQ(std::count(summary_lines.begin(), summary_lines.end(),
                         "INFO - === Batch-Verarbeitung gestartet ==="),
              2);
}

TEST_F(BatchRunTest, ASummaryLogThatCannotBeOpenedStopsTheRunBeforeAnyProject) {
    make_project(main.path(), "A", with_scans(2));
    const BatchSearch search = search_batch_projects(main.path(), cleanup);
    // A folder in the log's place makes opening it fail, even for root. It is created after the
    // search and before the snapshot, so it belongs to the state that must stay unchanged.
    make_folder(main / "batch_summary.log");
    const Lines before = tree_snapshot(main.path());

    Recorded recorded;
    const BatchRunResult result =
        run_batch(main.path(), search.projects, cleanup, recorded.observer());

    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.start_error, "Das Batch-Log kann im Hauptverzeichnis " + main.path() +
                                      " nicht angelegt werden:\nLogdatei kann nicht geöffnet "
                                      "werden: " +
                                      main / "batch_summary.log" +
                                      " (Ist ein Verzeichnis)\nKein Projekt wurde verändert.");
    // The run has to give up before its first report, so not even the 0 percent arrives; the
    // reason is found only in the returned start error.
    EXPECT_TRUE(recorded.view.empty());
    EXPECT_TRUE(recorded.statuses.empty());
    EXPECT_TRUE(recorded.percents.empty());
    EXPECT_EQ(tree_snapshot(main.path()), before);
}

}  // namespace
}  // namespace trelvane
