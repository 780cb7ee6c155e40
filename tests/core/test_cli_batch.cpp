/*
 * Drives the batch command on small temporary projects and compares exit status, captured output
 * and folder contents. The fixture builds two projects and records their folder order; a test then
 * runs the command through run_batch_cli, or directly where input and error stream must differ,
 * and looks at both streams. Tests that expect no change take a snapshot before the run and
 * compare it afterwards, so any preparation has to come before the snapshot. Status 0 also covers
 * a dry run and a declined question, 1 a failed project or a run that cannot start, 2 wrong usage
 * or a missing confirmation.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "project/cleanup_list.h"
#include "project/paths.h"
#include "project/program_folder.h"
#include "tests/support/cli_run.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::CliRun;
using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::run_cli;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;

// Puts "batch" in front of the arguments and hands over a single terminal flag. Tests that need
// input and error stream to differ call run_cli with cli::Terminals instead. With the default
// empty input a question would find no answer to read.
CliRun run_batch_cli(const std::vector<std::string>& arguments, bool is_terminal,
                     const std::string& input = "") {
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return run_cli(args, input, is_terminal);
}

// The cluster name as the command line cleans it, with the build's cluster_cleanup.txt.
std::string cleaned(const std::string& name) {
    std::vector<std::string> strings;
    std::ostringstream ignored;
    // Expected cluster names come from the same configuration and cleaning function as the
    // program's, so a changed cleanup list does not break the table test. Messages from loading go
    // to a stream that is dropped.
    load_cleanup_config(strings, program_folder(), ignored);
    return clean_cluster_name(name, strings).cluster_name;
}

// Looks only for carriage return and escape, the two characters that redrawing a line needs;
// newlines are normal output and do not count.
bool has_control_characters(const std::string& text) {
    return text.find('\r') != std::string::npos || text.find('\033') != std::string::npos;
}

// Each test gets its own instance, and so its own main folder with Halle_Nord and 2023_01, two
// scans each.
struct CliBatchTest : ::testing::Test {
    void SetUp() override {
        for (const char* name : {"Halle_Nord", "2023_01"}) {
            make_project(main.path(), name, with_scans(2));
        }
        // The projects are created with Halle_Nord first, but the expected order is read back with
        // list_folder once both exist, so no test relies on the order of creation.
        for (const std::string& name : list_folder(main.path())) {
            order.push_back(name);
        }
    }
    TempDir main;
    std::vector<std::string> order;
};

TEST_F(CliBatchTest, DryRunListsTheProjectsInSearchOrderAndTouchesNothing) {
    const auto before = tree_snapshot(main.path());
    const CliRun run = run_batch_cli({"--dry-run", main.path()}, false);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The header fixes the column widths: "Projekt" and five spaces make 12, the longest name
    // Halle_Nord (10) plus 2; "Clustername" and two spaces make 13.
    EXPECT_NE(run.out.find("2 Trelvane-Projekte gefunden.\nProjekt     Clustername  Scans\n"),
              std::string::npos)
        << run.out;
    for (const std::string& name : order) {
        const std::string cluster = cleaned(name);
        // Pads each cell to those widths: 2023_01 has 7 characters and gets 5 spaces. A name over
        // 12 or a cluster name over 13 characters would wrap the unsigned subtraction and make the
        // string constructor throw, so a longer fixture name needs new widths here and in the
        // header.
        const std::string row = "\n" + name + std::string(12 - name.size(), ' ') + cluster +
                                std::string(13 - cluster.size(), ' ') + "2\n";
        EXPECT_NE(run.out.find(row), std::string::npos) << row << run.out;
    }
    // The row check above finds a row anywhere, so the order needs its own comparison.
    EXPECT_LT(run.out.find(order[0] + " "), run.out.find(order[1] + " "));
    EXPECT_TRUE(run.out.ends_with("Probelauf (--dry-run): kein Projekt wurde verändert.\n"));
    EXPECT_FALSE(has_control_characters(run.out));
    EXPECT_EQ(tree_snapshot(main.path()), before);
}

TEST_F(CliBatchTest, WithoutTerminalAndWithoutYesNothingIsTouched) {
    const auto before = tree_snapshot(main.path());
    const CliRun run = run_batch_cli({main.path()}, false);

    EXPECT_EQ(run.status, 2);
    // Empty output shows that the question is not even printed when nobody can answer it; the
    // refusal goes to the error stream.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Kein Terminal"), std::string::npos) << run.err;
    EXPECT_EQ(tree_snapshot(main.path()), before);
}

TEST_F(CliBatchTest, AnswerNoOnTheTerminalChangesNothing) {
    const auto before = tree_snapshot(main.path());
    const CliRun run = run_batch_cli({main.path()}, true, "n\n");

    // Declining is a regular end of the run, hence 0 and not the 2 of a run that could not ask.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Bestätigung: Möchten Sie wirklich 2 Projekte verarbeiten?\n\nEin "
                           "Backup der LSDX-Dateien wird automatisch erstellt.\n[j/N] "),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("Abgebrochen: kein Projekt wurde verändert.\n"));
    EXPECT_EQ(tree_snapshot(main.path()), before);
}

TEST_F(CliBatchTest, WithoutTerminalTheLinesComePlainAndAllDoneExitsZero) {
    const CliRun run = run_batch_cli({"--yes", main.path()}, false);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(has_control_characters(run.out + run.err)) << run.out << run.err;
    // Both streams are joined, so a progress line is caught whichever stream it lands in.
    EXPECT_EQ((run.out + run.err).find("Verarbeite 1/2"), std::string::npos);
    for (const std::string& name : order) {
        // The match starts at the closing bracket because the bracketed text in front of a log
        // line is left out of the comparison.
        EXPECT_NE(run.out.find("] ✓ " + name + " erfolgreich verarbeitet\n"), std::string::npos);
    }
    EXPECT_NE(run.out.find("] Fehlgeschlagen: 0\n"), std::string::npos);
    // The slash binds tighter than the plus, so the newline is simply the end of the name joined
    // to the main folder.
    EXPECT_TRUE(run.out.ends_with(
        "\nBatch-Verarbeitung abgeschlossen: Verarbeitung abgeschlossen!\n\nErfolgreich: "
        "2\nFehlgeschlagen: 0\n\nDetails siehe: " +
        main / "batch_summary.log\n"))
        << run.out;
}

TEST_F(CliBatchTest, OnATerminalOneProgressLineIsRedrawnInPlace) {
    // Output and progress into one stream, as on a terminal, to see how they take turns.
    std::istringstream in("j\n");
    std::ostringstream terminal;
    const int status = cli::run({"batch", main.path()}, in, terminal, terminal, {true, true});
    const std::string screen = terminal.str();

    EXPECT_EQ(status, 0) << screen;
    // Carriage return goes to the start of the line and the escape sequence erases to its end,
    // which is how the line is replaced. The bar counts finished projects: while the first is in
    // work 0 of 2 are done, so all 20 cells are dashes.
    const std::string first = "\r\033[KVerarbeite 1/2: " + order[0] + " [--------------------] 0 %";
    // The search starts at the question, so only output after it counts; the last bracket is the
    // start of a log line.
    EXPECT_NE(screen.find(first + "\r\033[K[", screen.find("[j/N] ")), std::string::npos)
        << "a log line first clears the progress line:\n"
        << screen;
    // With one of two projects done the bar shows 10 of 20 cells, 50 %.
    EXPECT_NE(screen.find("\r\033[KVerarbeite 2/2: " + order[1] + " [##########----------] 50 %"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r\033[KFertig [####################] 100 %"), std::string::npos);
    // Gone before the closing summary.
    const std::size_t closing = screen.find("\nBatch-Verarbeitung abgeschlossen:");
    // Has to stop the test here: with npos the substr below would start past the end and throw.
    ASSERT_NE(closing, std::string::npos);
    // The four characters before the summary are carriage return, escape, bracket and K, so the
    // progress line is erased and nothing is drawn after it.
    EXPECT_EQ(screen.substr(closing - 4, 4), "\r\033[K") << screen;
}

// The question needs a terminal on standard input, the progress line one on standard error; a
// terminal run with standard error sent to a file keeps control characters out of the file.
TEST_F(CliBatchTest, TheProgressLineFollowsTheErrorStreamAndTheQuestionTheInput) {
    const CliRun asked = run_cli({"batch", main.path()}, "j\n", cli::Terminals{true, false});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("\n[j/N] "), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("] Erfolgreich: 2\n"), std::string::npos) << asked.out;
    EXPECT_FALSE(has_control_characters(asked.out + asked.err)) << asked.out << asked.err;

    // The reverse case needs --yes, since without a terminal on the input the run would refuse to
    // start.
    const CliRun drawn = run_cli({"batch", "--yes", main.path()}, "", cli::Terminals{false, true});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_NE(drawn.err.find("\r\033[KFertig [####################] 100 %"), std::string::npos)
        << drawn.err;
    EXPECT_FALSE(has_control_characters(drawn.out)) << drawn.out;
}

TEST_F(CliBatchTest, AFailedProjectExitsOne) {
    // 1.lsd and 01.lsd would both become Halle_Nord_01.lsd: the project is refused, unchanged.
    write_file(pointcloud_of(main / "Halle_Nord") + "/01.lsd", "zweite Eins");
    const CliRun run = run_batch_cli({"--yes", main.path()}, false);

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("] ✗ Fehler bei Halle_Nord: "), std::string::npos) << run.out;
    // One failure does not end the batch: 2023_01 is still processed and counted.
    EXPECT_NE(run.out.find("Erfolgreich: 1\nFehlgeschlagen: 1\n"), std::string::npos);
}

TEST_F(CliBatchTest, ARunThatCannotStartExitsOneAndTouchesNoProject) {
    // A folder in the place of the log file makes opening it fail, which ends the run before the
    // first project.
    make_folder(main / "batch_summary.log");
    const auto before = tree_snapshot(main.path());
    const CliRun run = run_batch_cli({"--yes", main.path()}, false);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Fehler: Das Batch-Log kann im Hauptverzeichnis " + main.path() +
                           " nicht angelegt werden:\nLogdatei kann nicht geöffnet werden: " +
                           main / "batch_summary.log" +
                           " (Ist ein Verzeichnis)\nKein Projekt wurde verändert.\n");
    EXPECT_EQ(tree_snapshot(main.path()), before);
}

// A project with the journal of an interrupted run is named with the way to recover it before
// anything runs; the run leaves it alone and counts it failed.
TEST_F(CliBatchTest, AnInterruptedProjectIsLeftAloneAndPointsToRecover) {
    const std::string interrupted = main / "Halle_Nord";
    testing::interrupt_project_rename(interrupted, 3);
    // Taken after the interruption, so the journal and the half-renamed files belong to the state
    // that must survive both runs below.
    const auto before = tree_snapshot(interrupted);
    const std::string warning =
        "Im Projekt liegt das Journal eines unterbrochenen Laufs: " + interrupted +
        "/.trelvane-lauf.journal\n";
    const std::string hint =
        "Wiederherstellen mit: trelvane-cli recover [--rollback | --finish] " + interrupted + "\n";

    const CliRun dry = run_batch_cli({"--dry-run", main.path()}, false);
    // The warning alone does not fail a dry run; the real run below exits 1 because it counts the
    // project as failed.
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.err.find(warning), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find(hint), std::string::npos) << dry.err;

    const CliRun run = run_batch_cli({"--yes", main.path()}, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(hint), std::string::npos) << run.err;
    // The warning text ends in a newline, so this also checks that the log line stops after the
    // journal path.
    EXPECT_NE(run.out.find("] ⚠ Halle_Nord nicht verarbeitet: " + warning), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("] ✓ 2023_01 erfolgreich verarbeitet\n"), std::string::npos);
    EXPECT_NE(run.out.find("Erfolgreich: 1\nFehlgeschlagen: 1\n"), std::string::npos);
    EXPECT_EQ(tree_snapshot(interrupted), before);
}

// Needs no fixture, because the arguments are rejected without any project. The cases are no
// folder, an unknown option and a second folder; each error repeats the usage line and points to
// the help.
TEST(CliBatch, UsageErrorsExitTwoAndHelpIsGerman) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const Case& c : {Case{{}, "Kein Hauptordner angegeben."},
                          Case{{"--schnell", "/tmp"}, "Unbekannte Option: --schnell"},
                          Case{{"/a", "/b"}, "Nur ein Hauptordner ist erlaubt, zu viel: /b"}}) {
        const CliRun run = run_batch_cli(c.arguments, false);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, "trelvane-cli: " + c.message +
                               "\nVerwendung: trelvane-cli batch [--dry-run] [--yes] HAUPTORDNER\n"
                               "Hilfe: trelvane-cli batch --help\n");
    }
    const CliRun help = run_batch_cli({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with("Verwendung: trelvane-cli batch [--dry-run] [--yes] HAUPTORDNER\n"))
        << help.out;
    EXPECT_NE(help.out.find("Exit-Status: 0 wenn alle Projekte erfolgreich waren"),
              std::string::npos);

    const CliRun missing = run_batch_cli({"--yes", "/kein/ordner"}, false);
    // A folder that does not exist is well-formed usage, so it exits 1 and the message comes
    // without program name and usage lines.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Bitte wählen Sie ein gültiges Hauptverzeichnis aus.\n");
}

}  // namespace
}  // namespace trelvane
