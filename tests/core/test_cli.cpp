/*
 * Runs the command-line tool against small projects on disk and checks exit status, both output
 * streams and the files left behind. Most tests go through run_cli; those that need a real
 * terminal, a shell's view of the exit status or a file size limit start the built program with a
 * shell command. CliTest gives each of its tests a new project with two scans, and
 * expect_untouched and expect_renamed describe its two clean end states. Throughout, status 0
 * stands for success or a declined question, 1 for a failure or refusal, and 2 for a wrong call or
 * a missing confirmation.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cli/subcommand.h"
#include "tests/support/cli_program.h"
#include "tests/support/cli_run.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::cli_path;
using testing::CliRun;
using testing::exit_status;
using testing::make_folder;
using testing::make_lsdx_text;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens the string again. it's becomes 'it'\''s', and an
// empty argument becomes '' instead of vanishing.
std::string shell_quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// The built tool with standard input from /dev/null, or through a real terminal fed with
// terminal_input when that is given.
CliRun run_built_tool(const Lines& arguments, const std::string* terminal_input = nullptr) {
    // The captured streams get a folder of their own, so they do not show up among the entries of
    // the project under test.
    TempDir capture;
    std::string command = shell_quoted(cli_path());
    for (const std::string& argument : arguments) {
        command += " " + shell_quoted(argument);
    }
    // The command is quoted a second time as a whole, because script hands it to another shell
    // that strips one layer. printf adds the line end, so "n" arrives as a complete answer line.
    // Through the terminal the tool's error text ends up in out together with its normal output.
    if (terminal_input != nullptr) {
        // script gives the tool a terminal on its standard input and returns its exit status.
        command = "printf '%s\\n' " + shell_quoted(*terminal_input) + " | script -qec " +
                  shell_quoted(command) + " /dev/null";
    } else {
        command += " < /dev/null";
    }
    // In the terminal case these redirections belong to script, the last command of the pipeline,
    // whose status is also the one the shell returns.
    command += " > " + shell_quoted(capture / "out") + " 2> " + shell_quoted(capture / "err");
    CliRun run;
    // std::system returns a wait status, from which the exit status still has to be taken. The
    // command has ended by then, so both files are complete when they are read.
    run.status = exit_status(std::system(command.c_str()));
    run.out = read_file(capture / "out");
    run.err = read_file(capture / "err");
    return run;
}

// GoogleTest builds a new fixture object for each test, so a test may rename or damage the project
// freely. The members depend on their order: root is made inside dir, and pointcloud is derived
// from root.
struct CliTest : ::testing::Test {
    TempDir dir;
    std::string root = make_project(dir.path(), "Halle", with_scans(2));
    std::string pointcloud = pointcloud_of(root);

    // Compares whole folder listings, so a stray backup or temporary file fails as well. It does
    // not look at the project root, where a dry run or a declined run may leave renamer.log; tests
    // that forbid the log check the root themselves.
    void expect_untouched() const {
        EXPECT_EQ(sorted_entries(pointcloud), (Lines{"1.lsd", "2.lsd", "Halle.lsdx", "Previews"}));
        EXPECT_EQ(sorted_entries(pointcloud + "/Previews"), (Lines{"1.png", "2.png"}));
        EXPECT_EQ(read_file(pointcloud + "/Halle.lsdx"), make_lsdx_text({"1", "2"}));
    }
    void expect_renamed() const {
        const Lines cloud = sorted_entries(pointcloud);
        // Stops here on a wrong count, since the lines below index up to cloud[4]. "." sorts
        // before "_", so the backup stands at index 1, between Halle.lsdx and Halle_01.lsd. Only
        // the start of its name is fixed.
        ASSERT_EQ(cloud.size(), 5u);
        EXPECT_TRUE(cloud[1].starts_with("Halle.lsdx.backup_")) << cloud[1];
        EXPECT_EQ(Lines({cloud[0], cloud[2], cloud[3], cloud[4]}),
                  (Lines{"Halle.lsdx", "Halle_01.lsd", "Halle_02.lsd", "Previews"}));
        EXPECT_EQ(sorted_entries(pointcloud + "/Previews"),
                  (Lines{"Halle_01.png", "Halle_02.png"}));
        EXPECT_EQ(read_file(pointcloud + "/Halle.lsdx"),
                  make_lsdx_text({"Halle_01", "Halle_02"}, "Halle"));
    }
};

// Positions ascending: each piece appears after the one before it.
void expect_in_order(const std::string& text, const Lines& pieces) {
    // The search goes on behind the end of each match, so pieces may have other text between them
    // but cannot share characters: a line end that closes one piece does not serve as the start of
    // the next. A failed ASSERT leaves only this helper, and the calling test continues.
    std::size_t from = 0;
    for (const std::string& piece : pieces) {
        const std::size_t at = text.find(piece, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << piece << "\nin\n" << text;
        from = at + piece.size();
    }
}

std::size_t line_count(const std::string& text) {
    // Counts line ends, so a last line without one is not included.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CliTest, OverviewFitsATerminalAndNamesEveryCommandOnce) {
    for (const Lines& arguments : {Lines{"--help"}, Lines{"-h"}, Lines{"help"}}) {
        SCOPED_TRACE(arguments.back());
        const CliRun run = run_cli(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with(
            "Verwendung: trelvane-cli rename [--dry-run] [--yes] PROJEKTORDNER\n"))
            << run.out;
        EXPECT_LE(line_count(run.out), 30u) << run.out;
        // Takes the names from the tool's own table, so a command added there without an overview
        // line fails here. The line start and the spaces around the name keep a mention in the
        // usage text from matching. In the same way, "--dry-run" followed by three spaces matches
        // an option's explanation but not "[--dry-run]" in the usage line.
        for (const cli::Subcommand& command : cli::subcommands()) {
            EXPECT_NE(run.out.find("\n  " + std::string(command.name) + "  "), std::string::npos)
                << command.name;
        }
        // Only the overview: no subcommand's own explanation.
        EXPECT_EQ(run.out.find("--dry-run   "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("man trelvane-cli"), std::string::npos);
    }
}

// Wherever --help stands, and through "help", a subcommand shows its own usage and help alone.
TEST_F(CliTest, HelpOfACommandShowsThatCommandAlone) {
    for (const cli::Subcommand& command : cli::subcommands()) {
        const std::string name(command.name);
        SCOPED_TRACE(name);
        // The whole output is fixed: usage, an empty line, then the help text from the table.
        const std::string expected = "Verwendung: trelvane-cli " + std::string(command.usage) +
                                     "\n\n" + std::string(command.help);
        // The call with --bogus shows that a help request wins over an unknown option, which would
        // otherwise be a wrong call with status 2.
        for (const Lines& arguments :
             {Lines{name, "--help"}, Lines{name, "-h"}, Lines{"--help", name},
              Lines{name, "--help", "--bogus"}, Lines{"help", name}}) {
            SCOPED_TRACE(arguments.front() + " " + arguments[1]);
            const CliRun run = run_cli(arguments);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, expected);
            EXPECT_EQ(run.err, "");
        }
        // The output already equals expected for each call above, so searching expected is enough
        // to rule out another command's usage.
        for (const cli::Subcommand& other : cli::subcommands()) {
            if (other.name != command.name) {
                EXPECT_EQ(expected.find("trelvane-cli " + std::string(other.usage)),
                          std::string::npos)
                    << other.name;
            }
        }
    }
}

TEST_F(CliTest, HelpOfAnUnknownCommandIsAWrongCall) {
    struct Case {
        Lines arguments;
        std::string err;
    };
    // Asking for help does not excuse an unknown name: the status is 2 and nothing goes to
    // standard output. Since "help" is itself a known command, its wrong calls show the usage of
    // help. The first text stops after "Verwendung: " because only the start of the error output
    // is compared.
    const Case cases[] = {
        {{"umbenennen", "--help"}, "trelvane-cli: Unbekannter Befehl: umbenennen\nVerwendung: "},
        {{"help", "umbenennen"},
         "trelvane-cli: Unbekannter Befehl: umbenennen\n"
         "Verwendung: trelvane-cli help [BEFEHL]\nHilfe: trelvane-cli help --help\n"},
        {{"help", "rename", "merge"},
         "trelvane-cli: Nur ein Befehl ist erlaubt, zu viel: merge\n"
         "Verwendung: trelvane-cli help [BEFEHL]\nHilfe: trelvane-cli help --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    }
}

TEST_F(CliTest, WrongUsageExitsWithTwoAndChangesNothing) {
    // Covers no arguments at all, a missing folder, one folder too many, an unknown option after
    // and before the command, and an unknown command behind a valid option.
    const Lines cases[] = {{},
                           {"rename"},
                           {"rename", root, root},
                           {"rename", "--bogus", root},
                           {"--yes", "umbenennen", root},
                           {"-x", "rename", root}};
    for (const Lines& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        const CliRun run = run_cli(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("trelvane-cli: ")) << run.err;
        EXPECT_NE(run.err.find("Verwendung:"), std::string::npos) << run.err;
    }
    // A wrong call of a known command shows that command's usage alone.
    const CliRun run = run_cli({"rename", "--bogus", root});
    EXPECT_EQ(run.err,
              "trelvane-cli: Unbekannte Option: --bogus\n"
              "Verwendung: trelvane-cli rename [--dry-run] [--yes] PROJEKTORDNER\n"
              "Hilfe: trelvane-cli rename --help\n");
    expect_untouched();
    // The root holds nothing but the point-cloud folder, so a wrong call does not even start a
    // log.
    EXPECT_EQ(sorted_entries(root), Lines{"Halle_PointCloud"});
}

TEST_F(CliTest, WithoutTerminalAndWithoutYesNothingIsTouched) {
    const CliRun run = run_cli({"rename", root});
    // Without --yes the run needs an answer, and without a terminal nobody can give one. This
    // counts as a wrong call, not as a declined question, which would end with 0.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kein Terminal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nichts wurde geändert."), std::string::npos) << run.err;
    expect_untouched();
    EXPECT_EQ(sorted_entries(root), Lines{"Halle_PointCloud"});  // not even a log
}

// A dry run does write renamer.log, and the plan announces its path. The files of the point-cloud
// folder are what must stay as they were.
TEST_F(CliTest, DryRunShowsThePlanAndChangesNoFile) {
    const CliRun run = run_cli({"rename", "--dry-run", root});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("Cleanup-Konfiguration geladen: ")) << run.out;
    EXPECT_NE(run.out.find("\nProbelauf (--dry-run): keine Änderung wurde ausgeführt.\n"),
              std::string::npos);
    // The total of 6 is not the number of files: the project has two scans and two previews, so
    // four files get new names.
    expect_in_order(
        run.out, {"\nAnalysiere Projekt...\n",
                  "Stammverzeichnis: Halle\nPointCloud-Ordner: Halle_PointCloud\n",
                  "Scan-Namen-Präfix: Halle (unverändert)\n\n", "=== GEPLANTE ÄNDERUNGEN ===\n",
                  "   1.lsd → Halle_01.lsd\n", "   2.png → Halle_02.png\n", "Gesamtänderungen: 6\n",
                  "Log-Datei: " + root + "/renamer.log\n",
                  "\nAnalyse abgeschlossen: 6 Änderungen geplant\n"});
    EXPECT_EQ(run.out.find("Führe Änderungen aus..."), std::string::npos);
    expect_untouched();
    // The analysis lines are logged as by the screen.
    const std::string log = read_file(root + "/renamer.log");
    // Starts at " - INFO - " because the text in front of it is not fixed here.
    EXPECT_NE(log.find(" - INFO - Analyse gestartet für: " + root + "\n"), std::string::npos);
    EXPECT_NE(log.find(" - INFO - Analyse abgeschlossen: 6 Änderungen geplant\n"),
              std::string::npos);
}

TEST_F(CliTest, YesExecutesThePlan) {
    const CliRun run = run_cli({"rename", "--yes", root});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The expected end is one unbroken text, so it also shows that no question comes between the
    // analysis and the execution.
    EXPECT_TRUE(
        run.out.ends_with("Analyse abgeschlossen: 6 Änderungen geplant\n"
                          "Führe Änderungen aus...\n"
                          "Alle Änderungen erfolgreich ausgeführt!\n"
                          "Alle Änderungen wurden erfolgreich ausgeführt!\n"))
        << run.out;
    expect_renamed();
    EXPECT_TRUE(read_file(root + "/renamer.log")
                    .ends_with(" - INFO - Alle Änderungen erfolgreich ausgeführt\n"));
}

// Only a single j, in either case and with white space around it, means yes: " J \r\n" executes,
// while "ja", an empty line and the end of input all decline. All cases share one project, so the
// executing one has to stay last; after it expect_untouched could no longer hold.
TEST_F(CliTest, TerminalAnswerDecides) {
    const struct {
        std::string answer;
        bool executed;
    } cases[] = {{"n\n", false}, {"\n", false}, {"", false}, {"ja\n", false}, {" J \r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The last argument makes run_cli treat the input as a terminal. Without it the same call
        // is refused with status 2 before any question.
        const CliRun run = run_cli({"rename", root}, c.answer, true);
        // Declining is a regular outcome, so both branches expect 0 and differ in the final
        // message and in the files.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\nBestätigung: Möchten Sie wirklich 6 Änderungen ausführen?\n\n"
                               "Ein Backup der LSDX-Datei wird automatisch erstellt.\n[j/N] "),
                  std::string::npos)
            << run.out;
        if (c.executed) {
            EXPECT_TRUE(run.out.ends_with("Alle Änderungen wurden erfolgreich ausgeführt!\n"))
                << run.out;
            expect_renamed();
        } else {
            EXPECT_TRUE(run.out.ends_with("Abgebrochen: keine Änderung wurde ausgeführt.\n"))
                << run.out;
            expect_untouched();
        }
    }
}

// The built tool: a real terminal decides by its answer, no terminal refuses, and the exit
// statuses reach the shell.
TEST_F(CliTest, BuiltToolAsksOnARealTerminalAndExitsWithItsStatus) {
    // Skips instead of failing where script is not installed, as the terminal runs below depend on
    // it.
    if (std::system("command -v script > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script (util-linux) is needed to give the tool a terminal";
    }
    const std::string no = "n";
    CliRun run = run_built_tool({"rename", root}, &no);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Bestätigung: Möchten Sie wirklich 6 Änderungen ausführen?"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Abgebrochen"), std::string::npos) << run.out;
    expect_untouched();

    EXPECT_EQ(run_built_tool({"rename", root}).status, 2);  // standard input is /dev/null
    EXPECT_EQ(run_built_tool({"rename", "--bogus", root}).status, 2);
    // A missing folder is a failure at run time with status 1, unlike the two wrong calls above
    // it.
    EXPECT_EQ(run_built_tool({"rename", "--yes", dir / "missing"}).status, 1);
    expect_untouched();

    // Comes after the runs that must leave the project alone, because this one renames its files.
    const std::string yes = "j";
    run = run_built_tool({"rename", root}, &yes);
    EXPECT_EQ(run.status, 0) << run.out;
    expect_renamed();
    run = run_built_tool({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("trelvane-cli ")) << run.out;
}

TEST_F(CliTest, FailuresGoToStandardErrorWithExitOne) {
    write_file(dir / "plain", "x");
    make_folder(dir / "Empty/Other");
    make_folder(dir / "NoLsdx/NoLsdx_PointCloud");
    // A folder occupies the name of the log file, so the log cannot be written and the analysis
    // fails.
    const std::string broken_log = make_project(dir.path(), "BrokenLog", with_scans(1));
    make_folder(broken_log + "/renamer.log");
    // One way to fail per case, with the start of standard error and the end of standard output it
    // must produce. An empty out_end matches whatever was printed, so the first two cases in
    // effect check only the error text.
    const struct {
        std::string folder;
        std::string err_start;
        std::string out_end;
    } cases[] = {
        {dir / "missing", "Bitte wählen Sie ein gültiges Verzeichnis aus.\n", ""},
        {dir / "plain", "Bitte wählen Sie ein gültiges Verzeichnis aus.\n", ""},
        {dir / "Empty", "PointCloud-Ordner nicht gefunden!\n",
         "Fehler: PointCloud-Ordner nicht gefunden\n"},
        {dir / "NoLsdx", "LSDX-Datei nicht gefunden!\n", "Fehler: LSDX-Datei nicht gefunden\n"},
        {broken_log, "Fehler bei der Analyse:\n", "Fehler bei der Analyse\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const CliRun run = run_cli({"rename", "--yes", c.folder});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
        EXPECT_TRUE(run.out.ends_with(c.out_end)) << run.out;
    }
}

TEST_F(CliTest, RefusedExecutionExitsWithOne) {
    // Occupies the name that 2.lsd is to receive.
    write_file(pointcloud + "/Halle_02.lsd", "taken");
    const CliRun run = run_cli({"rename", "--yes", root});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("Fehler bei der Ausführung:\n")) << run.err;
    EXPECT_NE(run.err.find("Halle_02.lsd existiert bereits"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.ends_with("Führe Änderungen aus...\nFehler bei der Ausführung\n"))
        << run.out;
    // 1.lsd keeps its old name although Halle_01.lsd was free, and there is no backup: the
    // conflict is found before the first change is made.
    EXPECT_EQ(sorted_entries(pointcloud),
              (Lines{"1.lsd", "2.lsd", "Halle.lsdx", "Halle_02.lsd", "Previews"}));
}

TEST_F(CliTest, VersionComesFromTheBuild) {
    const CliRun run = run_cli({"--version"});
    EXPECT_EQ(run.status, 0);
    // regex_match has to cover the whole output, so exactly one line is allowed, with a version of
    // at least two numbers such as 1.2 or 1.2.3.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(trelvane-cli \d+\.\d+(\.\d+)*\n)")))
        << run.out;
    EXPECT_EQ(run.err, "");
}

// A run killed in the middle left files under temporary names: the tool shows them before the
// plan and refuses to run over them.
TEST_F(CliTest, LeftoverTemporaryNamesAreRefusedWithExitOne) {
    const std::string temp = pointcloud + "/1.lsd_temp_20260114090503";
    // Builds the leftover by hand: the old file name followed by "_temp_" and digits. No journal
    // is written, so this differs from the interrupted runs that recover handles.
    ASSERT_EQ(std::rename((pointcloud + "/1.lsd").c_str(), temp.c_str()), 0);
    const CliRun run = run_cli({"rename", "--yes", root});
    EXPECT_EQ(run.status, 1);
    expect_in_order(
        run.out, {"⚠️ WARNUNG: Ein früherer Lauf wurde unterbrochen.", "\n   " + temp + "\n",
                  "=== GEPLANTE ÄNDERUNGEN ===\n", "Fehler bei der Ausführung\n"});
    EXPECT_TRUE(
        run.err.starts_with("Fehler bei der Ausführung:\nEin früherer Lauf wurde "
                            "unterbrochen: "))
        << run.err;
    // The error names the leftover file again with its full path, so standard error is enough to
    // find it without the warning on standard output.
    EXPECT_NE(run.err.find("\n  " + temp + "\nNichts wurde geändert.\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("erfolgreich"), std::string::npos) << run.out;
    // 2.lsd was not renamed either, and no backup was made: one leftover blocks the whole plan.
    EXPECT_EQ(sorted_entries(pointcloud),
              (Lines{"1.lsd_temp_20260114090503", "2.lsd", "Halle.lsdx", "Previews"}));
}

}  // namespace
}  // namespace trelvane

namespace trelvane {
namespace {

TEST_F(CliTest, RecoverReportsThenFinishesAnInterruptedRunThatRenameRefuses) {
    EXPECT_EQ(run_cli({"recover", root}).out,
              "Kein unterbrochener Lauf: " + root + " enthält kein Laufjournal.\n");
    // With no journal there is nothing to roll back, which counts as success.
    EXPECT_EQ(run_cli({"recover", "--rollback", root}).status, 0);
    // A file goes from its old name to a temporary one and then to the new one. Three renames
    // therefore complete 1.lsd and leave 2.lsd halfway, which gives the report's 2 old, 1
    // temporary and 1 new out of 4 planned files.
    testing::interrupt_project_rename(root, 3);  // 1.lsd new, 2.lsd temporary, previews old
    const Lines before = sorted_entries(pointcloud);

    // Even --dry-run is refused, although it would change no file name.
    for (const Lines& arguments :
         {Lines{"rename", "--yes", root}, Lines{"rename", "--dry-run", root}}) {
        SCOPED_TRACE(arguments[1]);
        const CliRun refused = run_cli(arguments);
        EXPECT_EQ(refused.status, 1);
        expect_in_order(refused.err, {"Im Projekt liegt das Journal eines unterbrochenen Laufs: " +
                                          root + "/.trelvane-lauf.journal\n",
                                      "Wiederherstellen mit: trelvane-cli recover [--rollback | "
                                      "--finish] " +
                                          root + "\n"});
    }
    const CliRun report = run_cli({"recover", root});
    // A report ends with 1 as long as a journal is waiting, even though reading it worked. The
    // comparison with before shows that reporting alone moves nothing.
    EXPECT_EQ(report.status, 1);
    expect_in_order(report.out,
                    {"Unterbrochener Lauf gefunden\nArt des Laufs: Einzelprojekt-Umbenennung\n",
                     "\nDateien: 4 geplant, 2 unter altem Namen, 1 unter temporärem Namen, 1 "
                     "unter neuem Namen\nLSDX-Datei: alter Inhalt (wie das Backup)\n",
                     "Mit --rollback zurückrollen oder mit --finish abschließen.\n"});
    EXPECT_EQ(sorted_entries(pointcloud), before);

    const CliRun finished = run_cli({"recover", "--finish", root});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("Abgeschlossen: Alle Dateien tragen ihre neuen Namen"),
              std::string::npos);
    // The same end state as an uninterrupted run is required. As exactly five entries are allowed,
    // finishing must not add a second backup or leave a temporary name.
    expect_renamed();
    // Repeating the command is harmless: the journal is gone, so both forms now end with 0.
    EXPECT_EQ(run_cli({"recover", "--finish", root}).status, 0);
    EXPECT_EQ(run_cli({"recover", root}).status, 0);
}

TEST_F(CliTest, RecoverRefusesAMismatchAndWrongUsage) {
    // No folder, both directions at once, two folders, and an option that recover does not take.
    // These calls run before the interruption, so their status 2 comes from the arguments alone.
    for (const Lines& arguments :
         {Lines{"recover"}, Lines{"recover", "--rollback", "--finish", root},
          Lines{"recover", root, root}, Lines{"recover", "--yes", root}}) {
        EXPECT_EQ(run_cli(arguments).status, 2);
    }
    testing::interrupt_project_rename(root, 3);
    // Halle_01.lsd is the already renamed 1.lsd. Once it is moved out of the project, that file
    // exists under none of its three names, and the journal no longer matches the disk.
    ASSERT_EQ(std::rename((pointcloud + "/Halle_01.lsd").c_str(), (dir / "weg.lsd").c_str()), 0);
    // Taken after the file was moved away, so the last comparison measures only what recover did.
    const Lines before = sorted_entries(pointcloud);
    const CliRun report = run_cli({"recover", root});
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.out.find("Die Abweichungen müssen zuerst behoben werden.\n"),
              std::string::npos);
    // Neither direction may start with a file missing. The message names it by its old path,
    // 1.lsd, although it already had its new name.
    for (const char* option : {"--rollback", "--finish"}) {
        const CliRun refused = run_cli({"recover", option, root});
        EXPECT_EQ(refused.status, 1);
        expect_in_order(refused.err, {"Wiederherstellung abgelehnt: ",
                                      "Datei fehlt: " + pointcloud + "/1.lsd (weder unter altem"});
    }
    EXPECT_EQ(sorted_entries(pointcloud), before);
}

}  // namespace
}  // namespace trelvane

namespace trelvane {
namespace {

// merge touches no project whose last run was interrupted, named as target or as source.
TEST_F(CliTest, MergeRefusesAProjectWithAJournalPointingToRecover) {
    const std::string source = make_project(dir.path(), "Quelle", with_scans(1));
    // A single rename is enough: the journal exists and one file has its temporary name.
    testing::interrupt_project_rename(root, 1);
    // The interrupted project is the target in the first call and the source in the second. The
    // second also shows that --preview is refused like a real merge.
    for (const Lines& arguments :
         {Lines{"merge", "--yes", root, source}, Lines{"merge", "--preview", source, root}}) {
        const CliRun refused = run_cli(arguments);
        EXPECT_EQ(refused.status, 1);
        expect_in_order(refused.err, {"Im Projekt liegt das Journal eines unterbrochenen Laufs: " +
                                          root + "/.trelvane-lauf.journal\n",
                                      "Wiederherstellen mit: trelvane-cli recover"});
    }
    // The healthy project named beside it must not have received or lost a file.
    EXPECT_EQ(sorted_entries(pointcloud_of(source)), (Lines{"1.lsd", "Previews", "Quelle.lsdx"}));
}

// Under "ulimit -f" a write past the limit raises SIGXFSZ, which would end the program in the
// middle of the copy, its journal and copies left behind. Ignored, the write fails with EFBIG.
TEST(BuiltTool, CopyPastTheFileSizeLimitFailsItsSourceLikeAnyFailedCopy) {
    struct Case {
        std::string name;
        std::string large_file;  // in the source's point-cloud folder
    };
    const Case cases[] = {{"scan file", "1.lsd"}, {"preview", "Previews/1.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string target = make_project(dir.path(), "Ziel", with_scans(1));
        const std::string source = make_project(dir.path(), "Quelle", with_scans(1));
        // Makes the source file 256 KiB, well above the limit of 64 KiB set below. The test
        // process writes it itself and is not under that limit.
        write_file(pointcloud_of(source) + "/" + c.large_file, std::string(256 * 1024, 'x'));
        // Taken after the large file is in place, so the comparison at the end covers it too.
        const std::vector<std::string> source_before = testing::tree_snapshot(source);
        const std::string lsdx = pointcloud_of(target) + "/Ziel.lsdx";
        const std::string lsdx_before = read_file(lsdx);
        const Lines pointcloud_before = sorted_entries(pointcloud_of(target));

        const TempDir capture;
        // bash takes the first word after its script as $0, here the tool, and the remaining words
        // as "$@". The limit applies to that bash alone, and exec puts the tool in its place, so
        // the status seen outside is the tool's own. ulimit -f counts in units of 1024 bytes.
        const std::string command = "bash -c 'ulimit -f 64 && exec \"$0\" \"$@\"' " +
                                    shell_quoted(cli_path()) + " merge --yes " +
                                    shell_quoted(target) + " " + shell_quoted(source) +
                                    " < /dev/null > " + shell_quoted(capture / "out") + " 2> " +
                                    shell_quoted(capture / "err");
        const int status = exit_status(std::system(command.c_str()));
        const std::string out = read_file(capture / "out");

        EXPECT_EQ(status, 1) << out << read_file(capture / "err");  // not ended by a signal
        EXPECT_NE(out.find("✗ Fehler bei Quelle: Datei kann nicht kopiert werden: "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(" (Datei zu groß)\n"), std::string::npos) << out;
        // The run goes on to its summary and counts the source as failed instead of breaking off
        // at the error.
        EXPECT_NE(out.find("Fehlgeschlagen: 1\n"), std::string::npos) << out;
        // No copy, no temporary copy, no journal; the LSDX as it was, beside its backup.
        Lines pointcloud = sorted_entries(pointcloud_of(target));
        // The backup of the LSDX is meant to remain, and the rest of its name is not fixed. It is
        // taken out of the list so that the other entries can be compared exactly with those from
        // before.
        std::erase_if(pointcloud, [](const std::string& name) {
            return name.starts_with("Ziel.lsdx.backup_");
        });
        EXPECT_EQ(pointcloud, pointcloud_before);
        EXPECT_EQ(sorted_entries(pointcloud_of(target) + "/Previews"), (Lines{"1.png"}));
        // A journal left here would make later merge and rename runs refuse the target until
        // recover had dealt with it.
        EXPECT_FALSE(testing::exists(target + "/.trelvane-lauf.journal"));
        EXPECT_EQ(read_file(lsdx), lsdx_before);
        EXPECT_EQ(testing::tree_snapshot(source), source_before);
    }
}

}  // namespace
}  // namespace trelvane
