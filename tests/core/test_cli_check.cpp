/*
 * Runs the check subcommand of trelvane-cli through run_cli and compares its exit status and
 * texts: 0 for a sound project or for help, 1 once there are findings, 2 for wrong usage. The
 * fixture builds a fresh project with two scans for each test, which the test damages or leaves as
 * it is. Findings go to standard output, as German lines or as JSON, while usage errors go to the
 * error stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::CliRun;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Lines = std::vector<std::string>;

// Members are initialised in the order they are declared, and root needs dir as pointcloud needs
// root, so they must not be reordered.
struct CliCheckTest : ::testing::Test {
    TempDir dir;
    std::string root = make_project(dir.path(), "Halle", [] {
        ProjectShape shape;
        shape.scans = 2;
        return shape;
    }());
    std::string pointcloud = pointcloud_of(root);
};

TEST_F(CliCheckTest, SoundProjectExitsWithZero) {
    const CliRun text = run_cli({"check", root});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Keine Probleme gefunden.\n");
    EXPECT_EQ(text.err, "");
    const CliRun json = run_cli({"check", "--json", root});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
}

TEST_F(CliCheckTest, FindingsComeOneALineAndExitWithOne) {
    write_file(root + "/.trelvane-lauf.journal", "lauf");
    std::filesystem::remove(pointcloud + "/2.lsd");
    // Taken after the damage is done, so that the comparison at the end shows what the two checks
    // themselves changed.
    const Lines before = sorted_entries(pointcloud);

    const CliRun text = run_cli({"check", root});
    EXPECT_EQ(text.status, 1);
    const std::string damaged = "Laufjournal beschädigt: " + root +
                                "/.trelvane-lauf.journal (Zeile 1: kein Laufjournal dieses "
                                "Programms)";
    EXPECT_EQ(text.out, "Journal eines unterbrochenen Laufs vorhanden: " + root +
                            "/.trelvane-lauf.journal\n" + damaged + "\nDatei fehlt: " + pointcloud +
                            "/2.lsd (Verweis „2.lsd“ in " + pointcloud +
                            "/Halle.lsdx)\n3 Probleme gefunden.\n");

    // The JSON form carries the same three messages in the same order, and "--" before the folder
    // is accepted.
    const CliRun json = run_cli({"check", "--json", "--", root});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "[\n  {\"kind\": \"run_journal_left\", \"file\": \"" + root +
                            "/.trelvane-lauf.journal\", \"message\": \"Journal eines "
                            "unterbrochenen Laufs vorhanden: " +
                            root +
                            "/.trelvane-lauf.journal\"},\n  {\"kind\": \"damaged_record\", "
                            "\"file\": \"" +
                            root + "/.trelvane-lauf.journal\", \"message\": \"" + damaged +
                            "\"},\n  {\"kind\": \"missing_file\", "
                            "\"file\": \"" +
                            pointcloud + "/2.lsd\", \"message\": \"Datei fehlt: " + pointcloud +
                            "/2.lsd (Verweis „2.lsd“ in " + pointcloud + "/Halle.lsdx)\"}\n]\n");
    EXPECT_EQ(sorted_entries(pointcloud), before);
    EXPECT_FALSE(std::filesystem::exists(root + "/renamer.log"));
}

TEST_F(CliCheckTest, MissingProjectExitsWithOne) {
    // A missing folder is a finding with status 1, not wrong usage with status 2; a single finding
    // takes the singular "Problem".
    const CliRun run = run_cli({"check", dir / "fehlt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Projektordner nicht gefunden: " + (dir / "fehlt") + "\n1 Problem gefunden.\n");
}

TEST_F(CliCheckTest, WrongUsageExitsWithTwo) {
    const Lines cases[] = {
        {"check"}, {"check", root, root}, {"check", "--yes", root}, {"check", "--bogus", root}};
    for (const Lines& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const CliRun run = run_cli(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("trelvane-cli: ")) << run.err;
        EXPECT_NE(run.err.find("trelvane-cli check [--json] PROJEKTORDNER"), std::string::npos)
            << run.err;
    }
}

TEST_F(CliCheckTest, HelpDescribesTheCheck) {
    const CliRun run = run_cli({"check", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Verwendung: trelvane-cli check [--json] PROJEKTORDNER\n"))
        << run.out;
    EXPECT_NE(run.out.find("check prüft ein Trelvane-Projekt, ohne etwas zu ändern"),
              std::string::npos);
    // The spaces around the option match its entry in the option list; the usage line has it in
    // brackets and would not match.
    EXPECT_NE(run.out.find("  --json "), std::string::npos);
}

}  // namespace
}  // namespace trelvane
