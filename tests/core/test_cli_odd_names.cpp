/*
 * Runs trelvane-cli on folders whose names or positions are awkward: links, "..", trailing
 * slashes, the root folder, control bytes, broken UTF-8 and names that differ in Unicode normal
 * form. Most tests walk a table of cases, run the program once for each and compare status and
 * texts. Where a run has to be refused or is a preview, a snapshot of the tree from before the run
 * is compared with one from after it. The tables hold full German messages, so a change of wording
 * in the program has to be made here too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "project/name_text.h"
#include "project/paths.h"
#include "tests/support/cli_run.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::CliRun;
using testing::contains;
using testing::exists;
using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;

using Lines = std::vector<std::string>;

// Ends the error text of a refused merge source. It starts with a line feed because the message
// put before it has none.
const std::string nothing_changed = "\nNichts wurde geändert.\n";

// Bytes a terminal would act on; line feeds are the output's own.
bool has_control_bytes(const std::string& text) {
    // The cast matters where char is signed: 0xff would be -1 there, below 0x20, and the UTF-8
    // bytes of umlauts and arrows in the output would count as control bytes. Bytes from 0x80 up
    // are let through for the same reason.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7f;
    });
}

// ASSERT_EQ needs a function returning void and leaves just this helper when it fails: the test is
// marked as failed, but its caller runs on.
void link_to(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A target "Ziel" with two scans and a source "Quelle" with one, side by side.
struct OddNames : ::testing::Test {
    // Both projects lie directly in dir, so one snapshot of dir.path() covers target and source.
    // The declaration order has to stay, since the projects are built inside dir.
    TempDir dir;
    std::string target = make_project(dir.path(), "Ziel", with_scans(2));
    std::string source = make_project(dir.path(), "Quelle", with_scans(1));
};

TEST_F(OddNames, MergeIntoItselfOrTwiceIsRefusedNamingBothBeforeAnythingChanges) {
    // These projects give the two nested cases: "Innen" lies inside the target, while "Aussen"
    // holds a target of its own, "Ziel2".
    const std::string inner = make_project(target, "Innen", with_scans(1));
    const std::string outer = make_project(dir.path(), "Aussen", with_scans(1));
    const std::string nested_target = make_project(outer, "Ziel2", with_scans(1));
    link_to(target, dir / "Ziellink");
    link_to(source, dir / "Quelllink");
    const std::string itself = ": ein Projekt kann nicht in sich selbst gemergt werden.";
    struct Case {
        std::string name;
        Lines operands;
        std::string message;
    };
    // Messages repeat each path as it was typed, link, ".." and slash included, although the
    // folders behind the paths are what must be compared. In expressions such as "..." + dir /
    // "Ziellink" + "...", the slash binds tighter than the plus, so the path is joined first.
    const Case cases[] = {
        {"the target itself",
         {target, target},
         "Das Quellprojekt " + target + " ist das Stammprojekt " + target + itself},
        {"a link to the target",
         {target, dir / "Ziellink"},
         "Das Quellprojekt " + dir / "Ziellink" + " ist das Stammprojekt " + target + itself},
        {"the target through ..",
         {target, target + "/../Ziel"},
         "Das Quellprojekt " + target + "/../Ziel ist das Stammprojekt " + target + itself},
        {"the target with a slash",
         {target, target + "/"},
         "Das Quellprojekt " + target + "/ ist das Stammprojekt " + target + itself},
        {"a project inside the target",
         {target, inner},
         "Das Quellprojekt " + inner + " liegt im Stammprojekt " + target + itself},
        {"a project holding the target",
         {nested_target, outer},
         "Das Quellprojekt " + outer + " enthält das Stammprojekt " + nested_target + itself},
        {"a source twice",
         {target, source, source},
         "Das Quellprojekt " + source + " wurde bereits als " + source +
             " angegeben: dasselbe Projekt würde zweimal gemergt."},
        {"a source and a link to it",
         {target, source, dir / "Quelllink"},
         "Das Quellprojekt " + dir / "Quelllink" + " wurde bereits als " + source +
             " angegeben: dasselbe Projekt würde zweimal gemergt."},
    };
    // Taken once the projects and links exist, so that it holds for every case: a refused run
    // leaves the tree as it was for the next one.
    const Lines before = tree_snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With --yes the run cannot stop for want of a confirmation, so an unchanged tree is due
        // to the refusal.
        Lines arguments{"merge", "--yes"};
        arguments.insert(arguments.end(), c.operands.begin(), c.operands.end());
        const CliRun run = run_cli(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message + nothing_changed);
        EXPECT_FALSE(contains(run.out, "MERGE")) << run.out;
        EXPECT_EQ(tree_snapshot(dir.path()), before);  // no log, no backup, no copy
    }
}

TEST_F(OddNames, FolderModeSkipsProjectsInsideOrAroundTheTargetWithALine) {
    // In "haupt" the sub-folder "Kiste" holds the target "Ziel3" and is skipped, which leaves "A"
    // as the one source found. In the second case the target is its own source folder: "Innen" is
    // skipped, nothing is left, and the status is 1.
    const std::string main_folder = dir / "haupt";
    const std::string box = make_project(main_folder, "Kiste", with_scans(1));
    const std::string boxed_target = make_project(box, "Ziel3", with_scans(1));
    make_project(main_folder, "A", with_scans(1));
    const std::string inner = make_project(target, "Innen", with_scans(1));
    const std::string itself = ": ein Projekt kann nicht in sich selbst gemergt werden.";
    struct Case {
        std::string name;
        std::string target;
        std::string folder;
        int status;
        std::string skipped;
        std::string found;
    };
    const Case cases[] = {
        {"a sub-folder holds the target", boxed_target, main_folder, 0,
         "Übersprungen: Das Quellprojekt " + box + " enthält das Stammprojekt " + boxed_target +
             itself,
         "1 Quellprojekt(e) gefunden"},
        {"the folder lies in the target", target, target, 1,
         "Übersprungen: Das Quellprojekt " + inner + " liegt im Stammprojekt " + target + itself,
         "Keine gültigen Quellprojekte gefunden"},
    };
    const Lines before = tree_snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = run_cli({"merge", "--preview", c.target, "--folder", c.folder});
        EXPECT_EQ(run.status, c.status) << run.err;
        // Joined into one piece, the two lines must follow each other directly: the skipped
        // project is reported right before the count, with no other line between them.
        EXPECT_TRUE(contains(run.out, "\n" + c.skipped + "\n" + c.found + "\n")) << run.out;
        EXPECT_EQ(tree_snapshot(dir.path()), before);
    }
}

TEST_F(OddNames, FolderWithoutANameIsNoProjectAndARefusedRenameLeavesNoLog) {
    // The point-cloud folder and its "Previews" exist and lie in a project, but they are no
    // projects themselves, so a rename given one of them must fail as it does for the root folder.
    const std::string pointcloud = pointcloud_of(target);
    struct Case {
        std::string name;
        Lines arguments;
        std::string error;
    };
    const Case cases[] = {
        {"rename of the root folder",
         {"rename", "--yes", "/"},
         "PointCloud-Ordner nicht gefunden!\n"},
        {"rename of the root folder, two slashes",
         {"rename", "--yes", "//"},
         "PointCloud-Ordner nicht gefunden!\n"},
        {"rename of the own point-cloud folder",
         {"rename", "--yes", pointcloud},
         "PointCloud-Ordner nicht gefunden!\n"},
        {"the same with a slash",
         {"rename", "--yes", pointcloud + "/"},
         "PointCloud-Ordner nicht gefunden!\n"},
        {"rename of the previews",
         {"rename", "--yes", pointcloud + "/Previews"},
         "PointCloud-Ordner nicht gefunden!\n"},
        {"merge into the root folder",
         {"merge", "--yes", "/", source},
         "Kein PointCloud-Ordner im Stammprojekt gefunden!\n"},
        {"merge from the root folder",
         {"merge", "--yes", target, "/"},
         "Kein gültiges Trelvane-Projekt gefunden! (/)\n"},
    };
    const Lines before = tree_snapshot(dir.path());
    // The root folder lies outside the snapshot. It may hold a renamer.log before the test starts,
    // so the state is compared rather than expected to be absent.
    const bool root_log_before = exists("/renamer.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(tree_snapshot(dir.path()), before);  // no renamer.log in the point-cloud folder
        EXPECT_EQ(exists("/renamer.log"), root_log_before);
    }
}

// Trailing slashes, and a folder named by "." or ".." (as "rename ." from inside the project
// does), where the folder's real name is taken: never "." as the scans' prefix.
TEST_F(OddNames, TrailingSlashesLeaveEveryFolderItsName) {
    // An empty in_out is found in whatever the run prints, so for the check case the status is
    // what counts.
    struct Case {
        std::string name;
        Lines arguments;
        std::string in_out;   // a line the run prints
        std::string renamed;  // a scan file the run leaves, empty for none
    };
    const std::string main_folder = dir / "haupt";
    const std::string halle = make_project(main_folder, "Halle", with_scans(1));
    const std::string dotted = make_project(dir / "anderswo", "Punkt", with_scans(1));
    // The cases share their projects and run in this order: by the time the merge previews and the
    // check run, the first two cases have renamed the scans of source and target. A new case has
    // to reckon with what the earlier ones left.
    const Case cases[] = {
        {"rename",
         {"rename", "--yes", source + "/"},
         "   1.lsd → Quelle_01.lsd\n",
         pointcloud_of(source) + "/Quelle_01.lsd"},
        {"rename, two slashes",
         {"rename", "--yes", target + "//"},
         "   2.lsd → Ziel_02.lsd\n",
         pointcloud_of(target) + "/Ziel_02.lsd"},
        {"batch",
         {"batch", "--yes", main_folder + "/"},
         "Halle",
         pointcloud_of(halle) + "/Halle_01.lsd"},
        {"merge preview",
         {"merge", "--preview", target + "/", source + "//"},
         "📁 QUELLPROJEKT: Quelle\n",
         ""},
        {"check", {"check", target + "/"}, "", ""},
        {"rename of a folder named by \".\"",
         {"rename", "--yes", dotted + "/."},
         "   1.lsd → Punkt_01.lsd\n",
         pointcloud_of(dotted) + "/Punkt_01.lsd"},
        {"merge preview of folders named by \"..\"",
         {"merge", "--preview", pointcloud_of(target) + "/..", pointcloud_of(source) + "/.."},
         "📁 QUELLPROJEKT: Quelle\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.out, c.in_out)) << run.out;
        // These pieces would show up if the prefix came out empty or as ".": scan 1 would then be
        // listed as "1.lsd → _01.lsd" or "1.lsd → ._01.lsd".
        EXPECT_FALSE(contains(run.out, " → _0")) << run.out;
        EXPECT_FALSE(contains(run.out, " → ._0")) << run.out;
        if (!c.renamed.empty()) {
            EXPECT_TRUE(exists(c.renamed));
        }
    }
    // The target's name must survive its trailing slash as well, so the preview has to list it as
    // "Ziel" and not with an empty name.
    EXPECT_TRUE(contains(run_cli({"merge", "--preview", target + "/", source}).out, "✓ Ziel |"));
}

// bytes is the folder name as it stands on the disk, shown the escaped form in which the messages
// must print it.
struct OddName {
    std::string bytes;
    std::string shown;
};

const OddName odd_names[] = {
    {"Ha\x01lle", "Ha\\x01lle"},
    {"Ha\xfflle", "Ha\\xfflle"},
    {"Ha\x1b[31mlle", "Ha\\x1b[31mlle"},
    {"Ha\x7flle", "Ha\\x7flle"},
    {"Ha\rlle", "Ha\\x0dlle"},
    {"Ha\xc2\x85lle", "Ha\\u0085lle"},
    {"Ha\xed\xa0\x80lle", "Ha\\xed\\xa0\\x80lle"},
};

// Uses the escaped form, since the message goes to the terminal; the raw bytes must not reach it.
std::string unusable(const OddName& name) {
    return "Der Ordnername \"" + name.shown +
           "\" enthält Steuerzeichen oder Bytes, die kein UTF-8 sind; die LSDX-Datei kann ihn "
           "nicht aufnehmen. Bitte den Projektordner umbenennen.";
}

TEST_F(OddNames, NamesTheLsdxCannotHoldAreRefusedAtAnalysisAndChangeNothing) {
    for (const OddName& name : odd_names) {
        SCOPED_TRACE(name.shown);
        // A new folder for each name keeps the odd projects of one round out of the next. The
        // target and source of the fixture serve all rounds, which works because the runs on them
        // are refused or are previews.
        const TempDir here;
        const std::string odd = make_project(here.path(), name.bytes, with_scans(2));
        const std::string main_folder = here / "haupt";
        const std::string good = make_project(main_folder, "Gut", with_scans(1));
        const std::string odd_in_main = make_project(main_folder, name.bytes, with_scans(1));
        struct Case {
            std::string name;
            Lines arguments;
            std::string error;
        };
        // The same refusal is framed in three ways: under a heading for a rename, with the note
        // that nothing was changed for a merge source, and alone for a merge target.
        const Case cases[] = {
            {"rename",
             {"rename", "--yes", odd},
             "Fehler bei der Analyse:\n" + unusable(name) + "\n"},
            {"merge source", {"merge", "--yes", target, odd}, unusable(name) + nothing_changed},
            {"merge target", {"merge", "--yes", odd, source}, unusable(name) + "\n"},
        };
        // Two trees can be touched, the one with the odd project and the one with the fixture's
        // projects, so both are compared after each run.
        const Lines before = tree_snapshot(here.path());
        const Lines before_here = tree_snapshot(dir.path());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const CliRun run = run_cli(c.arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, c.error);
            EXPECT_EQ(tree_snapshot(here.path()), before);  // no log, no backup, no copy
            EXPECT_EQ(tree_snapshot(dir.path()), before_here);
        }

        // The merger's folder mode passes it over with a line; the batch fails it alone.
        const CliRun folder = run_cli({"merge", "--preview", target, "--folder", main_folder});
        // Status 0, because "Gut" is still there as a source after the odd project has been passed
        // over.
        EXPECT_EQ(folder.status, 0) << folder.err;
        EXPECT_TRUE(contains(folder.out, "Übersprungen: " + unusable(name) + "\n")) << folder.out;
        // Just the odd project is compared here: the batch renames the scan in "Gut" and writes
        // batch_summary.log into the main folder, so the whole tree does change.
        const Lines odd_before = tree_snapshot(odd_in_main);
        const CliRun batch = run_cli({"batch", "--yes", main_folder});
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(tree_snapshot(odd_in_main), odd_before);
        EXPECT_TRUE(exists(pointcloud_of(good) + "/Gut_01.lsd"));
        // The log line holds both forms: the raw bytes where the batch names the project, the
        // escaped ones inside the message.
        EXPECT_TRUE(contains(read_file(main_folder + "/batch_summary.log"),
                             " - ERROR - ✗ Fehler bei " + name.bytes + ": " + unusable(name)));
    }
}

// A source file whose name holds a control byte cannot be kept in the merge's journal or
// history: such a source is refused before any change (folder mode passes it over), where a
// merge would once report success and leave a run that could neither be recovered nor undone.
TEST_F(OddNames, ASourceFileNameTheRecordsCannotHoldRefusesItsSource) {
    // One name is a scan file and the other a preview in a sub-folder, so the refusal has to look
    // at both places.
    for (const char* file : {"x\x01y.lsd", "Previews/p\x7f.png"}) {
        SCOPED_TRACE(display_name(file));
        const TempDir here;
        const std::string main_folder = here / "haupt";
        const std::string odd = make_project(main_folder, "Seltsam", with_scans(1));
        testing::write_file(pointcloud_of(odd) + "/" + file, "x");
        const std::string good = make_project(main_folder, "Gut", with_scans(1));
        // Taken anew in each round, because the target has been through a merge and an undo by the
        // second one.
        const Lines before = tree_snapshot(dir.path());

        const CliRun single = run_cli({"merge", "--yes", target, odd});
        EXPECT_EQ(single.status, 1);
        EXPECT_TRUE(contains(single.err, "enthält Steuerzeichen")) << single.err;
        // base_name drops "Previews/", so the message has to hold the escaped file name but need
        // not give its folder.
        EXPECT_TRUE(contains(single.err, display_name(base_name(file)))) << single.err;
        EXPECT_FALSE(has_control_bytes(single.err)) << single.err;
        EXPECT_TRUE(tree_snapshot(dir.path()) == before);

        const CliRun folder = run_cli({"merge", "--yes", target, "--folder", main_folder});
        EXPECT_EQ(folder.status, 0) << folder.err;
        EXPECT_TRUE(contains(folder.out, "Übersprungen: ")) << folder.out;
        // Either name proves that the scan of "Gut" was merged: the copy may be named after its
        // project or after its old number.
        EXPECT_TRUE(exists(pointcloud_of(target) + "/Gut_01.lsd") ||
                    exists(pointcloud_of(target) + "/1_merged_1.lsd"))
            << folder.out;
        // What was merged can be undone: its history reads.
        const CliRun undo = run_cli({"undo", "--yes", target});
        EXPECT_EQ(undo.status, 0) << undo.err;
    }
}

// A parent folder whose name carries the control bytes, so that the project itself may run.
TEST(ControlBytes, EverySubcommandPrintsThemEscapedWhileTheLogsKeepThem) {
    const TempDir dir;
    // The name holds ESC, BEL and a carriage return; ESC ]0; up to BEL is the sequence that sets a
    // terminal's window title, so printing it raw would have a visible effect. The line below
    // gives the same name as the output must show it.
    const std::string parent = dir / "M\x1b]0;x\x07\r";
    const std::string shown = "M\\x1b]0;x\\x07\\x0d";
    const std::string checked = make_project(parent, "Geprueft", with_scans(1));
    testing::write_file(pointcloud_of(checked) + "/a\x1b[31m.lsd", "x");
    const std::string interrupted = make_project(parent, "Halb", with_scans(2));
    testing::interrupt_project_rename(interrupted, 1);
    // A record naming a file with ESC in it: no run makes such a name, so undo refuses the
    // record as damaged, and says so escaped.
    const std::string renamed = make_project(parent, "Fertig", with_scans(2));
    ASSERT_EQ(run_cli({"rename", "--yes", renamed}).status, 0);
    const std::string odd_file = "Fertig_01\x1b[2J.lsd";
    // The file on the disk gets the odd name along with the record, so that the two agree and the
    // undo cannot fail merely because the file is missing.
    std::filesystem::rename(pointcloud_of(renamed) + "/Fertig_01.lsd",
                            pointcloud_of(renamed) + "/" + odd_file);
    const std::string history_path = renamed + "/.trelvane-letzter-lauf";
    std::string history = read_file(history_path);
    // 13 is the length of "Fertig_01.lsd". Were the name not in the history, find would give npos
    // and replace would throw, so the test cannot go on with an unaltered record.
    history.replace(history.find("Fertig_01.lsd"), 13, odd_file);
    testing::write_file(history_path, history);
    struct Case {
        std::string name;
        Lines arguments;
        int status;
        std::string shows;  // an escaped piece of the output
        bool changes;
    };
    // The order matters for the project "Halb": the batch preview and the plain recover see it
    // interrupted and change nothing, then --rollback takes the run back, and after that the
    // rename preview and the merge can use it. The rename preview is expected to change the tree
    // although it is a dry run.
    const Case cases[] = {
        {"check", {"check", checked}, 1, "a\\x1b[31m.lsd", false},
        {"batch preview", {"batch", "--dry-run", parent}, 0, shown + "/Halb", false},
        {"recover", {"recover", interrupted}, 1, shown, false},
        {"recover with a choice", {"recover", "--rollback", interrupted}, 0, shown, true},
        {"rename preview", {"rename", "--dry-run", interrupted}, 0, shown + "/Halb", true},
        {"undo",
         {"undo", "--yes", renamed},
         1,
         shown + "/Fertig/.trelvane-letzter-lauf (Eintrag",
         false},
        {"merge", {"merge", "--yes", checked, interrupted}, 0, shown + "/Geprueft/merge_", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines before = tree_snapshot(dir.path());
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The two streams are tested one by one for raw bytes but searched together for the
        // escaped piece, since the cases differ in which stream they write to.
        EXPECT_FALSE(has_control_bytes(run.out)) << run.out;
        EXPECT_FALSE(has_control_bytes(run.err)) << run.err;
        EXPECT_TRUE(contains(run.out + run.err, c.shows)) << run.out << run.err;
        EXPECT_EQ(tree_snapshot(dir.path()) != before, c.changes);
    }
    // The log, unlike the output, must hold the parent folder's name with its raw bytes.
    EXPECT_TRUE(contains(read_file(renamed + "/renamer.log"), parent));
}

TEST(NormalFormTwins, CheckAndTheMergePreviewNameThemAndTheMergeKeepsBoth) {
    const TempDir dir;
    // Both names read "Hälle". The first has ä as one character, U+00E4, in the bytes C3 A4; the
    // second has a plain a followed by the combining diaeresis U+0308, in the bytes CC 88. The
    // test needs a file system that keeps the two apart, as both folders are made side by side.
    const std::string composed = "H\xc3\xa4lle";
    const std::string decomposed = "Ha\xcc\x88lle";
    const std::string main_folder = dir / "haupt";
    const std::string nfc = make_project(main_folder, composed, with_scans(1));
    const std::string nfd = make_project(main_folder, decomposed, with_scans(1));
    // The renames put the folder names into the file names, so that the scans and previews become
    // twins too and the merge preview has three pairs to list.
    ASSERT_EQ(run_cli({"rename", "--yes", nfc}).status, 0);
    ASSERT_EQ(run_cli({"rename", "--yes", nfd}).status, 0);
    const std::string target = make_project(dir.path(), "Ziel", with_scans(1));
    const std::string twins = "Unicode-Normalform verschieden";
    struct Case {
        std::string name;
        Lines arguments;
        int status;
        Lines shows;
    };
    // The check is given one twin and must still name the other, which lies next to it in the same
    // folder.
    const Case cases[] = {
        {"check of one twin", {"check", nfc}, 1, {twins, nfc + " und " + nfd}},
        {"merge preview",
         {"merge", "--preview", target, nfc, nfd},
         0,
         {"  - " + composed + " / " + decomposed + "\n",
          "  - " + composed + "_01.lsd / " + decomposed + "_01.lsd\n",
          "  - " + composed + "_01.png / " + decomposed + "_01.png\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines before = tree_snapshot(dir.path());
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const std::string& piece : c.shows) {
            EXPECT_TRUE(contains(run.out, piece)) << piece << "\n" << run.out;
        }
        EXPECT_EQ(tree_snapshot(dir.path()), before);
    }
    // Not twins: the other forms of a project with plain names, and the same name twice.
    EXPECT_FALSE(contains(run_cli({"merge", "--preview", target, nfc}).out, twins));

    ASSERT_EQ(run_cli({"merge", "--yes", target, nfc, nfd}).status, 0);
    const Lines files = sorted_entries(pointcloud_of(target));
    // The names are compared byte by byte, so each form has to be there once; had one copy
    // replaced the other, one of the two counts would be 0.
    EXPECT_EQ(std::count(files.begin(), files.end(), composed + "_01.lsd"), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), decomposed + "_01.lsd"), 1);
    const CliRun check = run_cli({"check", target});
    EXPECT_EQ(check.status, 1);
    // Named in byte order, as the check sorts what it lists.
    EXPECT_TRUE(contains(check.out, pointcloud_of(target) + "/" + decomposed + "_01.lsd und " +
                                        pointcloud_of(target) + "/" + composed + "_01.lsd"))
        << check.out;
    EXPECT_TRUE(contains(check.out, "Clusternamen nur in der Unicode-Normalform verschieden: „" +
                                        composed + "“ und „" + decomposed + "“"))
        << check.out;
}

}  // namespace
}  // namespace trelvane
