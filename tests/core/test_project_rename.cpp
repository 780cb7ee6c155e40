/*
 * Runs project renames against generated projects in temporary folders and checks what each run
 * leaves behind: the returned result, the folder listings, the file contents and the log. Each
 * test sets up the disk first and then asks the fixture for a job, because planning looks at the
 * files present at that moment. The tests cover successful runs, refusals before any file moves, a
 * rollback after a failed step, and a failed rollback that recovery has to finish. Failures are
 * forced by making files or folders immutable, either before the run or from a recorder callback
 * between two renames, so those tests need root and must lift the flag again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "project/errors.h"
#include "project/paths.h"
#include "recovery/run_recovery.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::logged_messages;
using testing::make_lsdx_text;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Messages = std::vector<std::string>;

// Fixed so that the backup name is known in advance: P.lsdx becomes P.lsdx.backup_20260114_090503
// unless that name is already taken.
constexpr const char* stamp = "20260114_090503";

// A generated project "P" and the job the renamers would build for it.
struct ProjectFixture {
    // Must stay the first member. Members are initialised in declaration order, and root,
    // pointcloud, previews, lsdx and log_path are each built from this one or from a member after
    // it. It is also destroyed last, after the log that writes into the folder.
    TempDir dir;
    std::string root;
    std::string pointcloud;
    std::string previews;
    std::string lsdx;
    std::string log_path = dir / "renamer.log";
    RunLog log{"project_rename_test"};

    explicit ProjectFixture(const ProjectShape& shape)
        : root(make_project(dir.path(), "P", shape)),
          pointcloud(pointcloud_of(root)),
          previews(pointcloud + "/Previews"),
          lsdx(pointcloud + "/P.lsdx") {
        log.open(log_path);
    }

    // Plans afresh on every call, so files added or renamed since the last call change the answer.
    // Create extra files before calling it, and keep the returned job when the same plan has to be
    // run twice.
    ProjectRenameJob job() const {
        // A project without previews passes no folder at all instead of a path that does not
        // exist.
        const std::optional<std::string> preview =
            is_folder(previews) ? std::optional(previews) : std::nullopt;
        return plan_project_rename({root, pointcloud, lsdx, preview}, {}, stamp,
                                   RenameOrder::by_scan_number);
    }
};

ProjectShape project_spec(int scans, bool previews = true, std::string lsdx_text = {}) {
    ProjectShape shape;
    shape.scans = scans;
    shape.previews = previews;
    shape.lsdx_text = std::move(lsdx_text);
    return shape;
}

// Builds the log lines of one complete two-phase list. For "LSD" and {"1", "2"} these are "LSD:
// 1.lsd → temp", "LSD: 2.lsd → temp", "LSD: temp → P_01.lsd" and "LSD: temp → P_02.lsd". The zero
// is part of the fixed text, so the numbers must be single digits.
Messages rename_lines(std::string_view type, const std::vector<std::string>& numbers) {
    Messages lines;
    for (const std::string& n : numbers) {
        lines.push_back(std::string(type) + ": " + n + "." + (type == "LSD" ? "lsd" : "png") +
                        " → temp");
    }
    // A second loop, not a second line in the first one: every file gets its temporary name before
    // the first one gets its final name.
    for (const std::string& n : numbers) {
        lines.push_back(std::string(type) + ": temp → P_0" + n + "." +
                        (type == "LSD" ? "lsd" : "png"));
    }
    return lines;
}

// Takes the first list by value, so the caller's list stays as it was and calls can be nested.
Messages appended(Messages lines, const Messages& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Each undo line of a successful two-phase list, in the order the undo writes them.
std::regex undo_line(std::string_view type) {
    // Each file is undone in two steps, and either form is accepted: "LSD: P_02.lsd →
    // 2.lsd_temp_20260114090503 (rückgängig)" or "LSD: 2.lsd_temp_20260114090503 → 2.lsd
    // (rückgängig)". The digits after _temp_ are matched by count only, and the scan numbers may
    // have one digit only.
    return std::regex(std::string(type) +
                      R"(: (P_0\d\.(lsd|png) → \d\.(lsd|png)_temp_\d{14}|)"
                      R"(\d\.(lsd|png)_temp_\d{14} → \d\.(lsd|png)) \(rückgängig\))");
}

// Old names that agree in their first bytes still come in byte order of the whole name.
TEST(ProjectPlan, OrdersRenamesByScanNumberOrByOldName) {
    // No scans and no previews, so the plan holds nothing but the files written below.
    ProjectFixture f(project_spec(0, false));
    // Three of the names share the first eight bytes and differ only after them. 12345678a.lsd is
    // not a plain number and must be missing from both orders.
    const Messages files = {"123456789.lsd", "2.lsd",  "12345678.lsd",
                            "12345678a.lsd", "10.lsd", "123456781.lsd"};
    for (const std::string& name : files) {
        write_file(f.pointcloud + "/" + name, "");
    }
    // Planning moves nothing, so both calls see the same folder and only the order can differ.
    const auto old_names = [&](RenameOrder order) {
        const ProjectRenameJob job =
            plan_project_rename({f.root, f.pointcloud, f.lsdx, std::nullopt}, {}, stamp, order);
        Messages names;
        for (const Rename& rename : job.lsd_renames) {
            names.push_back(base_name(rename.source));
        }
        return names;
    };
    // Compared as numbers, 2 comes before 10.
    EXPECT_EQ(old_names(RenameOrder::by_scan_number),
              (Messages{"2.lsd", "10.lsd", "12345678.lsd", "123456781.lsd", "123456789.lsd"}));
    // Compared as bytes, "10" comes before "2", and 12345678.lsd comes before 123456781.lsd
    // because '.' sorts below the digits.
    EXPECT_EQ(old_names(RenameOrder::by_old_name),
              (Messages{"10.lsd", "12345678.lsd", "123456781.lsd", "123456789.lsd", "2.lsd"}));
}

TEST(ProjectRename, RenamesFilesAndRewritesTheLsdxAfterTheBackup) {
    ProjectFixture f(project_spec(3));
    const std::string original = read_file(f.lsdx);

    const ProjectRenameResult result =
        carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);

    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    EXPECT_EQ(result.message, "");
    const std::string& backup = result.backup_path;
    EXPECT_EQ(backup, f.lsdx + ".backup_" + stamp);
    EXPECT_EQ(read_file(backup), original);
    // The full listing also proves that no temporary name is left over.
    EXPECT_EQ(sorted_entries(f.pointcloud),
              (Messages{"P.lsdx", std::string("P.lsdx.backup_") + stamp, "P_01.lsd", "P_02.lsd",
                        "P_03.lsd", "Previews"}));
    EXPECT_EQ(sorted_entries(f.previews), (Messages{"P_01.png", "P_02.png", "P_03.png"}));
    // The content carries the old number, so these two checks show that each file got the name of
    // its own scan and that no two were swapped.
    EXPECT_EQ(read_file(f.pointcloud + "/P_02.lsd"), "lsd 2");
    EXPECT_EQ(read_file(f.previews + "/P_03.png"), "png 3");
    EXPECT_EQ(read_file(f.lsdx), make_lsdx_text({"P_01", "P_02", "P_03"}, "P"));

    // The log order mirrors the run: backup, both LSD phases, both PNG phases, then the LSDX
    // changes and the closing success line.
    Messages expected = {"Backup erstellt: " + backup};
    expected = appended(expected, rename_lines("LSD", {"1", "2", "3"}));
    expected = appended(expected, rename_lines("PNG", {"1", "2", "3"}));
    expected = appended(expected, {"Clustername: 'Cluster' → 'P'"});
    for (const char* n : {"1", "2", "3"}) {
        expected.push_back(std::string("Scan-Name: '") + n + "' → 'P_0" + n + "'");
    }
    // All scan names are logged before the first path, while the paths come in pairs, LSD then
    // preview, for each scan.
    for (const char* n : {"1", "2", "3"}) {
        expected.push_back(std::string("LSDX FilePath: ") + n + ".lsd → P_0" + n + ".lsd");
        expected.push_back(std::string("LSDX FilePath: Previews/") + n + ".png → Previews/P_0" + n +
                           ".png");
    }
    expected.push_back("LSDX-Datei erfolgreich aktualisiert");
    EXPECT_EQ(logged_messages(f.log_path), expected);
}

TEST(ProjectRename, RepeatedRunKeepsTheEarlierBackupAndLogsTheFileNameUsed) {
    ProjectFixture f(project_spec(2, false));
    carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);
    // Read between the two runs, so that a second run overwriting this backup would show up below.
    const std::string first_backup = read_file(f.lsdx + ".backup_" + stamp);
    const std::string after_first = read_file(f.lsdx);

    // Nothing is left to rename; the same stamp asks for the same backup name.
    const ProjectRenameJob again = f.job();
    // P_01.lsd and P_02.lsd already have their final names, so planning finds no work for them.
    EXPECT_TRUE(again.lsd_renames.empty());
    const std::string backup =
        carry_out_project_rename(again, f.log, BackupLogForm::file_name).backup_path;

    // The wanted backup name is taken, so the run has to choose another one and report it in its
    // result.
    EXPECT_NE(backup, f.lsdx + ".backup_" + stamp);
    EXPECT_EQ(read_file(f.lsdx + ".backup_" + stamp), first_backup);
    EXPECT_EQ(read_file(backup), after_first);
    // Rewriting an already renamed project gives the same text again.
    EXPECT_EQ(read_file(f.lsdx), after_first);
    const Messages messages = logged_messages(f.log_path);
    // Guards the iterator arithmetic below, which would start before the list if it held fewer
    // than three messages.
    ASSERT_GE(messages.size(), 3u);
    // The log holds both runs, so only its end belongs to the second. The cluster line is written
    // even when the name stays the same, whereas unchanged scan names and paths leave no line.
    EXPECT_EQ(Messages(messages.end() - 3, messages.end()),
              (Messages{"Backup erstellt: " + base_name(backup), "Clustername: 'P' → 'P'",
                        "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(ProjectRename, MalformedLsdxStopsBeforeAnyFileMoves) {
    // The text ends with its elements still open, so it cannot be parsed as XML.
    ProjectFixture f(project_spec(2, true, "<LSDX><Elements><Element type=\"scan\">"));
    const Messages files_before = sorted_entries(f.pointcloud);
    const Messages previews_before = sorted_entries(f.previews);

    const ProjectRenameResult result =
        carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);
    EXPECT_EQ(result.end, RunEnd::refused);
    EXPECT_NE(result.message.find(f.lsdx), std::string::npos) << result.message;
    // The backup comes before the parsing, so this refusal reports one, unlike the refusals for
    // name conflicts or leftover files.
    EXPECT_EQ(result.backup_path, f.lsdx + ".backup_" + stamp);

    Messages expected_files = files_before;
    expected_files.push_back(std::string("P.lsdx.backup_") + stamp);
    // The appended backup name has to be moved to its place, as the listing it is compared with is
    // sorted.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(sorted_entries(f.pointcloud), expected_files);
    EXPECT_EQ(sorted_entries(f.previews), previews_before);
    EXPECT_EQ(logged_messages(f.log_path),
              (Messages{"Backup erstellt: " + f.lsdx + ".backup_" + stamp}));
}

TEST(ProjectRename, ConflictsAreRefusedBeforeTheBackup) {
    struct Case {
        const char* label;
        const char* extra_file;  // relative to the point-cloud folder
        const char* conflict_line;
    };
    // In the first case 2.lsd needs the name P_02.lsd, which a file already has. In the second,
    // 1.png and 01.png both carry number 1 and would both become P_01.png; the expected text
    // leaves out the two old names.
    const Case cases[] = {
        {"a full LSD name taken", "P_02.lsd", "\n  P_02.lsd existiert bereits\n"},
        {"two previews for one name", "Previews/01.png",
         " würden beide P_01.png heißen\n"},  // either listing order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProjectFixture f(project_spec(2));
        // Written before the job is planned, so that the plan sees the conflict.
        write_file(f.pointcloud + "/" + c.extra_file, "extra");
        const std::string lsdx_before = read_file(f.lsdx);
        const Messages files_before = sorted_entries(f.pointcloud);
        const Messages previews_before = sorted_entries(f.previews);
        const ProjectRenameResult result =
            carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);
        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_EQ(result.backup_path, "");
        EXPECT_NE(result.message.find(c.conflict_line), std::string::npos) << result.message;
        EXPECT_TRUE(result.message.ends_with("\nNichts wurde geändert.")) << result.message;
        EXPECT_EQ(sorted_entries(f.pointcloud), files_before);
        EXPECT_EQ(sorted_entries(f.previews), previews_before);
        EXPECT_EQ(read_file(f.lsdx), lsdx_before);
        // The fixture has already opened the log, but a run refused this early writes no message
        // to it, not even one about a backup.
        EXPECT_EQ(read_file(f.log_path), "");
    }
}

// A failure after the first rename puts every file back under its old name.
TEST(ProjectRename, FailureAfterTheFirstRenameIsRolledBack) {
    // Setting the immutable flag needs privileges that an ordinary user lacks.
    TRELVANE_SKIP_UNLESS_ROOT("make folders and files immutable");
    struct Case {
        const char* label;
        bool seal_previews;  // the PNG renames fail after all LSD renames succeeded
        bool seal_lsdx;      // the save fails after all renames succeeded
        // Messages expected between the backup line and the first undo line.
        Messages before_undo;
        // Two lines for each renamed file, as each phase is undone on its own: two files give four
        // lines.
        std::size_t lsd_undo_lines;
        std::size_t png_undo_lines;
    };
    const Messages rewrite_lines = {"Clustername: 'Cluster' → 'P'",
                                    "Scan-Name: '1' → 'P_01'",
                                    "Scan-Name: '2' → 'P_02'",
                                    "LSDX FilePath: 1.lsd → P_01.lsd",
                                    "LSDX FilePath: Previews/1.png → Previews/P_01.png",
                                    "LSDX FilePath: 2.lsd → P_02.lsd",
                                    "LSDX FilePath: Previews/2.png → Previews/P_02.png"};
    // With Previews sealed, the very first PNG rename fails, so no PNG step is logged or undone.
    // With the LSDX sealed, its changes are already logged when the save fails, so the rewrite
    // lines appear but the success line does not.
    const Case cases[] = {
        {"PNG rename fails", true, false, rename_lines("LSD", {"1", "2"}), 4, 0},
        {"LSDX save fails", false, true,
         appended(appended(rename_lines("LSD", {"1", "2"}), rename_lines("PNG", {"1", "2"})),
                  rewrite_lines),
         4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProjectFixture f(project_spec(2));
        const std::string lsdx_before = read_file(f.lsdx);
        const ProjectRenameJob job = f.job();
        // Neither seal hinders the backup: it is written to the point-cloud folder, which stays
        // writable, and reading a sealed LSDX is still allowed.
        if (c.seal_previews) {
            set_immutable(f.previews, true);
        }
        if (c.seal_lsdx) {
            set_immutable(f.lsdx, true);
        }
        const ProjectRenameResult result =
            carry_out_project_rename(job, f.log, BackupLogForm::full_path);
        EXPECT_EQ(result.end, RunEnd::rolled_back);
        EXPECT_TRUE(result.displaced.empty());
        EXPECT_TRUE(result.message.ends_with("\nAlle Dateien tragen wieder ihre alten Namen."))
            << result.message;
        // The message must open with the cause of the failure, not with the line break before the
        // closing sentence.
        EXPECT_FALSE(result.message.starts_with("\n")) << result.message;
        // Cleared before the ASSERT below can leave the test, since sealed entries could not be
        // deleted with the temporary folder. Both are cleared in either case.
        set_immutable(f.previews, false);
        set_immutable(f.lsdx, false);

        EXPECT_EQ(sorted_entries(f.pointcloud),
                  (Messages{"1.lsd", "2.lsd", "P.lsdx", std::string("P.lsdx.backup_") + stamp,
                            "Previews"}));
        EXPECT_EQ(sorted_entries(f.previews), (Messages{"1.png", "2.png"}));
        EXPECT_EQ(read_file(f.pointcloud + "/1.lsd"), "lsd 1");
        EXPECT_EQ(read_file(f.previews + "/2.png"), "png 2");
        EXPECT_EQ(read_file(f.lsdx), lsdx_before);

        const Messages messages = logged_messages(f.log_path);
        const std::size_t undo_lines = c.lsd_undo_lines + c.png_undo_lines;
        // One backup line, the lines before the undo, and the undo lines: 1 + 4 + 4 = 9 in the
        // first case and 1 + 15 + 8 = 24 in the second. This has to be an ASSERT because the
        // ranges and indexes below rely on the count.
        ASSERT_EQ(messages.size(), 1 + c.before_undo.size() + undo_lines);
        EXPECT_EQ(Messages(messages.begin() + 1, messages.begin() + 1 + c.before_undo.size()),
                  c.before_undo);
        // PNG renames are undone before the LSD renames, each list from its end.
        const auto undo = messages.end() - static_cast<std::ptrdiff_t>(undo_lines);
        for (std::size_t i = 0; i < undo_lines; ++i) {
            SCOPED_TRACE(undo[i]);
            EXPECT_TRUE(std::regex_match(undo[i], undo_line(i < c.png_undo_lines ? "PNG" : "LSD")));
        }
        // The last file renamed is the first one undone, and the log ends with the first file back
        // under its old name.
        EXPECT_TRUE(undo[0].find("P_02") != std::string::npos);
        EXPECT_TRUE(undo[undo_lines - 1].ends_with("→ 1.lsd (rückgängig)"));
    }
}

// Tells a test of every step and lets it act on the disk between two renames.
struct WatchingRecorder final : StepRecorder {
    std::vector<std::string> events;
    // Called after successful steps only, undo steps included, when the rename is already on disk.
    // It may be left empty.
    std::function<void(const FileStep&)> after_done;
    // Kept from intend(), because result() is told only whether the step succeeded, not which step
    // it was.
    FileStep last;

    void reserve(std::size_t steps) override {
        events.push_back("reserve " + std::to_string(steps));
    }
    void intend(const FileStep& step) override {
        last = step;
        events.push_back(std::string(step.kind == FileStep::Kind::undo ? "undo " : "") +
                         step.label + " " + base_name(step.from) + " → " + base_name(step.to));
    }
    // Being noexcept, it ends the whole test program if the callback throws, so callbacks must not
    // let exceptions out.
    void result(bool succeeded) noexcept override {
        events.push_back(succeeded ? "ok" : "failed");
        if (succeeded && after_done) {
            after_done(last);
        }
    }
};

TEST(ProjectRename, EveryRenameIsToldToTheRecorderBeforeAndAfter) {
    ProjectFixture f(project_spec(1, false));
    WatchingRecorder recorder;
    const ProjectRenameResult result =
        carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path, &recorder);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    // One file takes two steps, each giving an announcement and an outcome; with the two reserve
    // calls around them that makes six events.
    ASSERT_EQ(recorder.events.size(), 6u);
    EXPECT_EQ(recorder.events[0], "reserve 2");
    EXPECT_TRUE(
        std::regex_match(recorder.events[1], std::regex(R"(LSD 1\.lsd → 1\.lsd_temp_\d{14})")))
        << recorder.events[1];
    EXPECT_EQ(recorder.events[2], "ok");
    // The last 14 characters of the first announcement are the digits of the temporary name.
    // Finding them again here shows that the second phase picks up the very file the first one
    // left.
    EXPECT_TRUE(recorder.events[3].ends_with(
        "_temp_" + recorder.events[1].substr(recorder.events[1].size() - 14) + " → P_01.lsd"))
        << recorder.events[3];
    EXPECT_EQ(Messages(recorder.events.begin() + 4, recorder.events.end()),
              (Messages{"ok", "reserve 0"}));
}

TEST(ProjectRename, LeftoverTemporaryNamesRefuseBeforeTheBackup) {
    ProjectFixture f(project_spec(3));
    // What a run killed between its phases leaves: files under temporary names only.
    const std::string lsd_temp = f.pointcloud + "/1.lsd_temp_20260114090503";
    const std::string png_temp = f.previews + "/2.png_temp_20260114090503";
    // An ASSERT, since without these two leftovers the rest of the test would check nothing.
    ASSERT_EQ(::rename((f.pointcloud + "/1.lsd").c_str(), lsd_temp.c_str()), 0);
    ASSERT_EQ(::rename((f.previews + "/2.png").c_str(), png_temp.c_str()), 0);
    // Contains _temp_ but does not have the form of a renamed scan file, so it must not be listed.
    write_file(f.pointcloud + "/notes_temp_1", "not ours");
    const Messages before = sorted_entries(f.pointcloud);

    const ProjectRenameResult result =
        carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);

    EXPECT_EQ(result.end, RunEnd::refused);
    // Compared as a whole, so that notes_temp_1 cannot slip in: only the two leftovers, with full
    // paths and the LSD file first.
    EXPECT_EQ(
        result.message,
        "Ein früherer Lauf wurde unterbrochen: Diese Dateien tragen noch temporäre Namen:\n  " +
            lsd_temp + "\n  " + png_temp + "\nNichts wurde geändert.");
    EXPECT_EQ(sorted_entries(f.pointcloud), before);  // no backup either
    EXPECT_EQ(read_file(f.log_path), "");
}

// A rename fails and its undo fails too, for real: the point-cloud folder is made immutable
// right after the first LSD file got its new name.
TEST(ProjectRename, FailedUndoListsTheDisplacedFilesAndTheSameJobIsRefusedAfterwards) {
    TRELVANE_SKIP_UNLESS_ROOT("make the point-cloud folder immutable");
    ProjectFixture f(project_spec(3, false));
    // Planned once and used for both runs, so the second run starts from a plan that no longer
    // matches the disk.
    const ProjectRenameJob job = f.job();
    WatchingRecorder recorder;
    // Fires in the second phase, when 1.lsd has become P_01.lsd and files 2 and 3 still have
    // temporary names. The next rename then fails, and so does the undo.
    recorder.after_done = [&](const FileStep& step) {
        if (base_name(step.to) == "P_01.lsd") {
            set_immutable(f.pointcloud, true);
        }
    };
    const ProjectRenameResult failed =
        carry_out_project_rename(job, f.log, BackupLogForm::full_path, &recorder);
    // Lifted before the first ASSERT, so that an early exit still lets the folder be deleted, and
    // so that recovery can rename files later.
    set_immutable(f.pointcloud, false);

    ASSERT_EQ(failed.end, RunEnd::incomplete) << failed.message;
    // All three files are displaced: the first under its final name, the others under temporary
    // ones.
    ASSERT_EQ(failed.displaced.size(), 3u);
    EXPECT_EQ(failed.displaced[0].current, f.pointcloud + "/P_01.lsd");
    EXPECT_EQ(failed.displaced[0].original, f.pointcloud + "/1.lsd");
    // Index 1 stands for 2.lsd and index 2 for 3.lsd.
    for (std::size_t i = 1; i < 3; ++i) {
        const DisplacedFile& file = failed.displaced[i];
        EXPECT_EQ(file.original, f.pointcloud + "/" + std::to_string(i + 1) + ".lsd");
        EXPECT_TRUE(file.current.starts_with(file.original + "_temp_")) << file.current;
        EXPECT_TRUE(testing::exists(file.current)) << file.current;
        EXPECT_NE(failed.message.find(file.current + " → " + file.original), std::string::npos);
    }
    // The failed undo gets a line of its own, in addition to the cause of the original failure.
    EXPECT_NE(failed.message.find("\nRückgängigmachen fehlgeschlagen: "), std::string::npos)
        << failed.message;
    // The undo begins with the latest finished step, P_01.lsd, and ends at its first failure, so
    // no other step is announced after it.
    EXPECT_EQ(recorder.events.back(), "failed");
    EXPECT_TRUE(recorder.events[recorder.events.size() - 2].starts_with("undo LSD P_01.lsd → "));
    // The LSDX is saved only after all renames, so it still has the old names.
    EXPECT_EQ(read_file(f.lsdx), make_lsdx_text({"1", "2", "3"}));

    const Messages before = sorted_entries(f.pointcloud);
    const ProjectRenameResult again =
        carry_out_project_rename(job, f.log, BackupLogForm::full_path);
    EXPECT_EQ(again.end, RunEnd::refused);
    // The journal stays after the failed undo and stops every further run...
    EXPECT_TRUE(
        again.message.starts_with("Im Projekt liegt das Journal eines unterbrochenen "
                                  "Laufs: " +
                                  f.root + "/.trelvane-lauf.journal"))
        << again.message;
    // The refused run changed nothing in the folder and made no second backup.
    EXPECT_EQ(sorted_entries(f.pointcloud), before);
    // ...until recovery puts the displaced files back.
    const RecoveryResult recovered = recover_interrupted_run(f.root, RecoveryAction::roll_back);
    ASSERT_EQ(recovered.end, RunEnd::done) << recovered.message;
    // Recovery restores the old names from either state, final or temporary, and leaves the backup
    // of the failed run in place.
    EXPECT_EQ(sorted_entries(f.pointcloud),
              (Messages{"1.lsd", "2.lsd", "3.lsd", "P.lsdx", "P.lsdx.backup_20260114_090503"}));
}

}  // namespace
}  // namespace trelvane
