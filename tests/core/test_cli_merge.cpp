/*
 * Runs the merge command on a temporary target and two source projects and checks status, messages
 * and the number of scans in the target's LSDX. The fixture records the target's entries and LSDX
 * text right after creation, and expect_untouched compares against them wherever a run must change
 * nothing. Sources are named one by one or found below a main folder. A merge that goes through
 * adds each source's scans to the one in the target, so the scan count shows which sources
 * arrived.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/merge_preview.h"
#include "merge/merge_projects.h"
#include "project/discovery.h"
#include "project/lsdx_document.h"
#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::CliRun;
using testing::make_folder;
using testing::make_project;
using testing::read_file;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::with_scans;

using Lines = std::vector<std::string>;

// A target "Ziel" with one scan and a main folder with the sources "A" (one scan) and "B" (two).
struct CliMerge : ::testing::Test {
    TempDir dir;
    std::string target = make_project(dir.path(), "Ziel", with_scans(1));
    // Kept beside the target and not around it, so a search with --folder finds just A and B.
    std::string main_folder = dir / "haupt";
    std::string a = make_project(main_folder, "A", with_scans(1));
    std::string b = make_project(main_folder, "B", with_scans(2));
    // Members are initialized in the order they are declared: this and lsdx_before must stay below
    // target, or they would record a project that does not exist yet.
    Lines target_before = sorted_entries(target);
    std::string lsdx = target + "/Ziel_PointCloud/Ziel.lsdx";
    std::string lsdx_before = read_file(lsdx);

    void expect_untouched() {
        EXPECT_EQ(sorted_entries(target), target_before);
        EXPECT_EQ(read_file(lsdx), lsdx_before);
    }
};

TEST_F(CliMerge, HelpAndWrongUsage) {
    const CliRun help = run_cli({"merge", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with("Verwendung: trelvane-cli merge [--preview] [--yes] "
                             "ZIELPROJEKT (QUELLPROJEKT... | --folder ORDNER)\n\n"))
        << help.out;
    EXPECT_NE(help.out.find("merge: führt Quellprojekte"), std::string::npos);

    // In turn: no target; no source; --folder takes the target as its value, which leaves no
    // target project; a folder and a named source together; and batch's --dry-run, which is called
    // --preview here.
    const Lines cases[] = {{"merge"},
                           {"merge", "--yes", target},
                           {"merge", "--yes", "--folder", target},
                           {"merge", "--yes", "--folder", target, main_folder, a},
                           {"merge", "--dry-run", target, a}};
    for (const Lines& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const CliRun run = run_cli(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("trelvane-cli: ")) << run.err;
    }
    expect_untouched();
}

TEST_F(CliMerge, PreviewShowsTheCoreTextAndChangesNothing) {
    // A preview needs neither --yes nor a terminal, since there is nothing to confirm.
    const CliRun run = run_cli({"merge", "--preview", target, "--folder", main_folder});

    EXPECT_EQ(run.status, 0) << run.err;
    // The expected text is built by the merge library from the same projects, so this test checks
    // that the command passes it on unchanged and puts A before B, not its wording.
    const std::string expected = merge_preview_text(
        *analyze_merge_target(target).record,
        {*analyze_source_project(main_folder + "/A"), *analyze_source_project(main_folder + "/B")});
    EXPECT_EQ(run.out,
              "✓ Ziel | Scans: 1 | LSD: 1 | PNG: 1\n2 Quellprojekt(e) gefunden\n\n" + expected);
    expect_untouched();
}

TEST_F(CliMerge, WithoutTerminalAndWithoutYesNothingIsLookedAt) {
    const CliRun run = run_cli({"merge", target, a});
    // Refused with the status of wrong usage, before the target's summary line is printed.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kein Terminal"), std::string::npos) << run.err;
    expect_untouched();
}

TEST_F(CliMerge, TerminalAnswerDecides) {
    // Declining first leaves the fixture as it was, so the same projects can serve the confirmed
    // run below.
    const CliRun declined = run_cli({"merge", target, a, b}, "n\n", true);
    EXPECT_EQ(declined.status, 0);
    // No line break follows the prompt in the captured text, because the typed answer is not part
    // of the output.
    EXPECT_NE(declined.out.find("Bestätigung: Möchten Sie wirklich 2 Projekt(e) in das "
                                "Stammprojekt mergen?\n\nEin Backup der LSDX-Datei wird "
                                "automatisch erstellt.\n[j/N] Abgebrochen"),
              std::string::npos)
        << declined.out;
    expect_untouched();

    const CliRun confirmed = run_cli({"merge", target, a, b}, "j\n", true);
    EXPECT_EQ(confirmed.status, 0) << confirmed.err;
    // One scan of the target, one of A and two of B.
    EXPECT_EQ(count_lsdx_scans(lsdx), 4u);
    EXPECT_NE(confirmed.out.find("✓ Backup erstellt\n✓ A gemerged\n✓ B gemerged\n"),
              std::string::npos)
        << confirmed.out;
    EXPECT_NE(confirmed.out.find("Merge abgeschlossen!\n\nErfolgreich: 2\nFehlgeschlagen: 0\n"),
              std::string::npos);
    // The progress line stands on the terminal, drawn in place, up to all bytes copied: "lsd 1"
    // twice and "lsd 2" once, their three previews as well.
    EXPECT_NE(confirmed.err.find("\r\033[KMerging 1/2: A | "), std::string::npos) << confirmed.err;
    // The byte count runs over the whole merge and does not restart for B: the three scan files
    // have 5 bytes each, 15 in all, and the previews make up the other 15.
    EXPECT_NE(confirmed.err.find("Merging 2/2: B | 30 B von 30 B kopiert (100 %)"),
              std::string::npos)
        << confirmed.err;
    // The final newline keeps the finished progress line on the screen, whereas batch erases its
    // own before the summary.
    EXPECT_TRUE(confirmed.err.ends_with("\n"));
}

TEST_F(CliMerge, YesMergesWithoutProgressLineAndExitsOneWhenASourceFails) {
    make_folder(main_folder + "/B/B_PointCloud/x.lsd");  // listed, and no file to copy

    const CliRun run = run_cli({"merge", "--yes", target, "--folder", main_folder});

    EXPECT_EQ(run.status, 1);
    // A failed source is reported among the normal output lines; without a terminal there is no
    // progress line, so the error stream stays empty.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("✓ A gemerged\n✗ Fehler bei B: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Erfolgreich: 1\nFehlgeschlagen: 1"), std::string::npos);
    // The target's own scan and the one of A: the failed B adds no entry, and A's merge is kept.
    EXPECT_EQ(count_lsdx_scans(lsdx), 2u);
}

TEST_F(CliMerge, InvalidFoldersExitOneBeforeAnythingChanges) {
    struct Case {
        Lines arguments;
        const char* message;
    };
    // The third and fourth cases name the valid source A before the bad one, so they show that all
    // sources are checked before the first is merged. The text for the last case comes on standard
    // output and is checked by the separate run below.
    const Case cases[] = {
        {{"merge", "--yes", dir / "fehlt", a}, "Bitte wählen Sie ein gültiges Stammprojekt aus."},
        {{"merge", "--yes", main_folder, a}, "Kein PointCloud-Ordner im Stammprojekt gefunden!"},
        {{"merge", "--yes", target, a, main_folder}, "Kein gültiges Trelvane-Projekt gefunden!"},
        {{"merge", "--yes", target, a, dir / "fehlt"},
         "Bitte wählen Sie ein gültiges Quellverzeichnis aus."},
        {{"merge", "--yes", target, "--folder", a}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const CliRun run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A's folder holds no project folders: the search finds none and says so.
    EXPECT_NE(run_cli({"merge", "--yes", target, "--folder", a})
                  .out.find("Keine gültigen Quellprojekte gefunden"),
              std::string::npos);
    // One comparison after all the runs is enough, since a change made by one of them would still
    // be there.
    expect_untouched();
}

TEST_F(CliMerge, CriticalErrorExitsOneWithTheErrorText) {
    testing::write_file(lsdx, "<LSDX><Project /></LSDX>");  // no Elements: every source fails

    const CliRun run = run_cli({"merge", "--yes", target, a});

    EXPECT_EQ(run.status, 1);
    // Unlike the single failed source above, which is one line of the normal output, this error
    // goes to the error stream under its own heading.
    EXPECT_TRUE(run.err.starts_with("Fehler beim Merge:\n")) << run.err;
}

}  // namespace
}  // namespace trelvane
