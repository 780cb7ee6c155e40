/*
 * Follows a single project from its analysis to the renamed folder, with real files in a temporary
 * folder. The analysis turns a root into an outcome, an info text, a preview, a job and a log; the
 * execution takes that job and log, renames, rewrites the document and reports how it ended. The
 * job's stamp names the backup, and the log is shared, so the execution's lines follow those of
 * the analysis. Some tests change the disk between the two steps, because the execution has to
 * check again what the analysis saw.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "project/lsdx_document.h"
#include "project/paths.h"
#include "rename/project_rename.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::make_lsdx_text;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Lines = std::vector<std::string>;

// The log reader gives each line with its level in front; this adds the level for lines that are
// expected to be plain information.
Lines info(const Lines& messages) {
    Lines lines;
    for (const std::string& message : messages) {
        lines.push_back("INFO - " + message);
    }
    return lines;
}

// The lines of the preview block that starts with head, up to its empty line.
Lines preview_block(const std::string& preview, std::string_view head) {
    // The first match counts, so head has to be text that does not occur earlier in the preview;
    // the tests use the symbols that open a block.
    const std::size_t start = preview.find(head);
    if (start == std::string::npos) {
        ADD_FAILURE() << "no block " << head << " in\n" << preview;
        return {};
    }
    Lines lines;
    std::istringstream stream(preview.substr(start));
    // An empty line ends the block, and so does the end of the text.
    for (std::string line; std::getline(stream, line) && !line.empty();) {
        lines.push_back(line);
    }
    return lines;
}

// Old or new file names of renames, in plan order.
Lines plan_names(const std::vector<Rename>& renames, bool old_names) {
    Lines names;
    for (const Rename& rename : renames) {
        names.push_back(base_name(old_names ? rename.source : rename.target));
    }
    return names;
}

// 1, 10, 11, ... 2, ...: file names compared as text.
Lines code_point_order(int scans) {
    Lines numbers;
    for (int n = 1; n <= scans; ++n) {
        numbers.push_back(std::to_string(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Pads one digit only: 7 becomes 07, 12 stays. It stands in for width 2 and does not fit projects
// of 100 scans or more.
std::string two_digits(const std::string& number) {
    return number.size() < 2 ? "0" + number : number;
}

// Without previews the project gets no Previews folder at all, which the analysis treats
// differently from a folder without numbered images.
ProjectShape scans(int count, bool previews = true) {
    ProjectShape shape;
    shape.scans = count;
    shape.previews = previews;
    return shape;
}

// count still decides the scan and preview files, while the document is the given text, so the two
// can be made to disagree.
ProjectShape with_lsdx(int count, std::string lsdx_text) {
    ProjectShape shape = scans(count);
    shape.lsdx_text = std::move(lsdx_text);
    return shape;
}

// _Scan is the string to remove from the cluster name in these tests. out collects what the
// analysis prints, apart from its log.
struct SingleProjectTest : ::testing::Test {
    TempDir dir;
    std::vector<std::string> cleanup{"_Scan"};
    std::ostringstream out;

    SingleProjectAnalysis analyze(const std::string& root) {
        return analyze_single_project(root, cleanup, out);
    }
};

TEST_F(SingleProjectTest, TwelveScansGiveThePlanAndTheExactPreview) {
    const std::string root = make_project(dir.path(), "Halle_Scan", scans(12));
    const std::string pointcloud = pointcloud_of(root);
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    EXPECT_EQ(analysis.log_path, root + "/renamer.log");
    ASSERT_TRUE(analysis.job.has_value());
    const ProjectRenameJob& job = *analysis.job;
    // 12 LSD files, 12 PNG files, the backup and the rewrite of the document make 26.
    EXPECT_EQ(plan_size(job), 26u);
    EXPECT_EQ(analysis_status_text(analysis), "Analyse abgeschlossen: 26 Änderungen geplant");

    // The stamp comes from the clock, so only its form is checked; the value itself goes into the
    // expected preview below.
    EXPECT_TRUE(std::regex_match(job.file_stamp, std::regex(R"(\d{8}_\d{6})")));
    EXPECT_EQ(job.lsdx_path, pointcloud + "/Halle_Scan.lsdx");
    EXPECT_EQ(job.pointcloud, pointcloud);
    EXPECT_EQ(job.preview, pointcloud + "/Previews");
    // The removal touches the cluster name alone: Halle_Scan gives the cluster Halle, while the
    // scan names keep the whole prefix.
    EXPECT_EQ(job.params.cluster_name, "Halle");
    EXPECT_EQ(job.params.scan_prefix, "Halle_Scan");
    EXPECT_EQ(job.params.removed_strings, Lines{"_Scan"});
    // Two digits are the least width, as the projects with fewer than ten scans show, and 12 needs
    // no more.
    EXPECT_EQ(job.params.lsd_width, 2);
    EXPECT_EQ(job.params.png_width, 2);

    Lines lsd_old, lsd_new, png_old;
    // File names are planned in text order, so 10.lsd comes right after 1.lsd; the three lists are
    // built in that order.
    for (const std::string& n : code_point_order(12)) {
        lsd_old.push_back(n + ".lsd");
        lsd_new.push_back("Halle_Scan_" + two_digits(n) + ".lsd");
        png_old.push_back(n + ".png");
    }
    EXPECT_EQ(plan_names(job.lsd_renames, true), lsd_old);
    EXPECT_EQ(plan_names(job.lsd_renames, false), lsd_new);
    EXPECT_EQ(plan_names(job.png_renames, true), png_old);
    EXPECT_EQ(job.lsd_renames[0].source, pointcloud + "/1.lsd");
    EXPECT_EQ(job.png_renames[0].target, pointcloud + "/Previews/Halle_Scan_01.png");

    EXPECT_EQ(analysis.info_text,
              "Stammverzeichnis: Halle_Scan\n"
              "PointCloud-Ordner: Halle_Scan_PointCloud\n"
              "LSDX-Datei: Halle_Scan.lsdx\n"
              "Preview-Ordner: Gefunden\n"
              "Clustername: Halle_Scan → Halle (entfernt: _Scan)\n"
              "Scan-Namen-Präfix: Halle_Scan (unverändert)");

    // The file blocks are in text order and complete, while the scan block follows the order of
    // the document and stops after ten names, leaving 2 of 12 to the counting line. Stamp and root
    // are the parts that change from run to run.
    const std::string expected =
        "=== GEPLANTE ÄNDERUNGEN ===\n"
        "\n"
        "📁 BACKUP der LSDX-Datei:\n"
        "   → Halle_Scan.lsdx.backup_" +
        job.file_stamp +
        "\n"
        "\n"
        "📄 LSD-Dateien umbenennen (12 Dateien):\n"
        "   1.lsd → Halle_Scan_01.lsd\n"
        "   10.lsd → Halle_Scan_10.lsd\n"
        "   11.lsd → Halle_Scan_11.lsd\n"
        "   12.lsd → Halle_Scan_12.lsd\n"
        "   2.lsd → Halle_Scan_02.lsd\n"
        "   3.lsd → Halle_Scan_03.lsd\n"
        "   4.lsd → Halle_Scan_04.lsd\n"
        "   5.lsd → Halle_Scan_05.lsd\n"
        "   6.lsd → Halle_Scan_06.lsd\n"
        "   7.lsd → Halle_Scan_07.lsd\n"
        "   8.lsd → Halle_Scan_08.lsd\n"
        "   9.lsd → Halle_Scan_09.lsd\n"
        "\n"
        "🖼️ PNG-Dateien umbenennen (12 Dateien):\n"
        "   1.png → Halle_Scan_01.png\n"
        "   10.png → Halle_Scan_10.png\n"
        "   11.png → Halle_Scan_11.png\n"
        "   12.png → Halle_Scan_12.png\n"
        "   2.png → Halle_Scan_02.png\n"
        "   3.png → Halle_Scan_03.png\n"
        "   4.png → Halle_Scan_04.png\n"
        "   5.png → Halle_Scan_05.png\n"
        "   6.png → Halle_Scan_06.png\n"
        "   7.png → Halle_Scan_07.png\n"
        "   8.png → Halle_Scan_08.png\n"
        "   9.png → Halle_Scan_09.png\n"
        "\n"
        "🏷️ Scan-Namen in LSDX aktualisieren (12 Scans):\n"
        "   name=\"1\" → name=\"Halle_Scan_01\"\n"
        "   name=\"2\" → name=\"Halle_Scan_02\"\n"
        "   name=\"3\" → name=\"Halle_Scan_03\"\n"
        "   name=\"4\" → name=\"Halle_Scan_04\"\n"
        "   name=\"5\" → name=\"Halle_Scan_05\"\n"
        "   name=\"6\" → name=\"Halle_Scan_06\"\n"
        "   name=\"7\" → name=\"Halle_Scan_07\"\n"
        "   name=\"8\" → name=\"Halle_Scan_08\"\n"
        "   name=\"9\" → name=\"Halle_Scan_09\"\n"
        "   name=\"10\" → name=\"Halle_Scan_10\"\n"
        "   ... und 2 weitere\n"
        "\n"
        "📝 LSDX-Datei aktualisieren:\n"
        "   - Clustername: 'Halle_Scan' → 'Halle' (entfernt: _Scan)\n"
        "   - Dateinamen in FilePath-Elementen mit vollständigem Scan-Namen\n"
        "   - Beispiel: 1.lsd → Halle_Scan_01.lsd\n"
        "   - Scan-Namen mit Präfix 'Halle_Scan_' versehen\n"
        "\n"
        "=== ZUSAMMENFASSUNG ===\n"
        "Gesamtänderungen: 26\n"
        "Bereinigte Strings: _Scan\n"
        "Log-Datei: " +
        root + "/renamer.log\n";
    EXPECT_EQ(analysis.preview_text, expected);

    EXPECT_EQ(
        testing::log_entries(analysis.log_path),
        info({"Analyse gestartet für: " + root, "Analyse abgeschlossen: 26 Änderungen geplant",
              "Clustername: Halle_Scan → Halle", "Scan-Namen-Präfix: Halle_Scan",
              "Entfernte Strings: _Scan"}));
    // Nothing is printed here: out gets text when reading the scan names fails, as with a
    // malformed document.
    EXPECT_EQ(out.str(), "");
    // The analysis itself changes nothing but the log.
    EXPECT_EQ(sorted_entries(pointcloud),
              (Lines{"1.lsd", "10.lsd", "11.lsd", "12.lsd", "2.lsd", "3.lsd", "4.lsd", "5.lsd",
                     "6.lsd", "7.lsd", "8.lsd", "9.lsd", "Halle_Scan.lsdx", "Previews"}));
}

TEST_F(SingleProjectTest, NothingRemovedLeavesOutTheRemovedNotes) {
    const std::string root = make_project(dir.path(), "Halle", scans(1));
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // The line break directly after the second Halle shows that no note about removed strings
    // follows.
    EXPECT_NE(analysis.info_text->find("Clustername: Halle → Halle\nScan-Namen-Präfix"),
              std::string::npos);
    EXPECT_EQ(analysis.preview_text.find("entfernt"), std::string::npos);
    EXPECT_EQ(analysis.preview_text.find("Bereinigte Strings"), std::string::npos);
    // 1 LSD, 1 PNG, backup and rewrite make 4. The log line follows at once, where a line on
    // removed strings would otherwise stand.
    EXPECT_NE(analysis.preview_text.find("Gesamtänderungen: 4\nLog-Datei: "), std::string::npos);
    EXPECT_EQ(testing::log_entries(analysis.log_path).back(), "INFO - Scan-Namen-Präfix: Halle");
}

TEST_F(SingleProjectTest, ScanBlockShowsTenNamesThenCountsTheRest) {
    struct Case {
        int scans;
        std::size_t lines;  // head and listed names, with the counting line
        std::string last;
    };
    // 9 scans give the head and 9 names, 10 lines in all. 11 scans give the head, ten names and
    // the counting line, 12 lines, so the limit lies between the second and third case.
    const Case cases[] = {
        {9, 10, "   name=\"9\" → name=\"P_09\""},
        {10, 11, "   name=\"10\" → name=\"P_10\""},
        {11, 12, "   ... und 1 weitere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scans);
        // The cases share the project name P, so each one needs a folder of its own.
        TempDir parent;
        const SingleProjectAnalysis analysis =
            analyze(make_project(parent.path(), "P", scans(c.scans)));
        const Lines block = preview_block(analysis.preview_text, "🏷️");
        ASSERT_EQ(block.size(), c.lines);
        EXPECT_EQ(block.front(), "🏷️ Scan-Namen in LSDX aktualisieren (" +
                                     std::to_string(c.scans) + " Scans):");
        EXPECT_EQ(block[1], "   name=\"1\" → name=\"P_01\"");
        EXPECT_EQ(block.back(), c.last);
    }
}

TEST_F(SingleProjectTest, WithoutPreviewFolderPngWidthFollowsLsdWidth) {
    const std::string root = make_project(dir.path(), "P", scans(120, false));
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    EXPECT_NE(analysis.info_text->find("\nPreview-Ordner: Nicht gefunden\n"), std::string::npos);
    EXPECT_EQ(preview_block(analysis.preview_text, "🖼️"),
              Lines{"🖼️ PNG-Dateien: Preview-Ordner nicht vorhanden"});
    EXPECT_EQ(plan_size(*analysis.job), 122u);
    EXPECT_EQ(analysis.job->params.lsd_width, 3);
    // There are no images to measure, so the PNG width is taken over from the 120 LSD files, which
    // need three digits.
    EXPECT_EQ(analysis.job->params.png_width, 3);
}

TEST_F(SingleProjectTest, WidthThreeNamesKeepTheTwoDigitExample) {
    // The shape leaves out Previews, so the write below also creates the folder.
    const std::string root = make_project(dir.path(), "P", scans(120, false));
    // A preview folder without numbered images: nothing to rename there, and width 2.
    write_file(pointcloud_of(root) + "/Previews/cover.png", "png");
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    EXPECT_NE(analysis.info_text->find("\nPreview-Ordner: Gefunden\n"), std::string::npos);
    EXPECT_EQ(analysis.job->params.lsd_width, 3);
    // The folder is there this time, so the LSD width is not taken over although it is 3.
    EXPECT_EQ(analysis.job->params.png_width, 2);
    EXPECT_EQ(preview_block(analysis.preview_text, "🖼️"),
              Lines{"🖼️ PNG-Dateien: Keine Umbenennung erforderlich"});

    const Lines lsd = preview_block(analysis.preview_text, "📄");
    // Head and 120 files: unlike the scan names, this list is not cut after ten.
    ASSERT_EQ(lsd.size(), 121u);
    // Text order again puts 10 and 100 ahead of 2; width 3 turns 1 into P_001 and leaves 100 as it
    // is.
    EXPECT_EQ(lsd[1], "   1.lsd → P_001.lsd");
    EXPECT_EQ(lsd[2], "   10.lsd → P_010.lsd");
    EXPECT_EQ(lsd[3], "   100.lsd → P_100.lsd");
    EXPECT_EQ(preview_block(analysis.preview_text, "🏷️")[1], "   name=\"1\" → name=\"P_001\"");
    // The example in the document block is written with two digits even at width 3, so it differs
    // from the plan's P_001.lsd.
    EXPECT_NE(analysis.preview_text.find("   - Beispiel: 1.lsd → P_01.lsd\n"), std::string::npos);
}

TEST_F(SingleProjectTest, AlreadyRenamedProjectPlansOnlyBackupAndRewrite) {
    // No numbered files are made; the document names the scan Halle_01 and the cluster Alt, so the
    // cluster name is the one thing left to change.
    const std::string root =
        make_project(dir.path(), "Halle", with_lsdx(0, make_lsdx_text({"Halle_01"}, "Alt")));
    const std::string pointcloud = pointcloud_of(root);
    write_file(pointcloud + "/Halle_01.lsd", "lsd");
    write_file(pointcloud + "/Previews/Halle_01.png", "png");

    const SingleProjectAnalysis analysis = analyze(root);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    ASSERT_EQ(plan_size(*analysis.job), 2u);
    EXPECT_EQ(preview_block(analysis.preview_text, "📄"),
              Lines{"📄 LSD-Dateien: Keine Umbenennung erforderlich"});
    EXPECT_EQ(preview_block(analysis.preview_text, "🖼️"),
              Lines{"🖼️ PNG-Dateien: Keine Umbenennung erforderlich"});
    EXPECT_EQ(preview_block(analysis.preview_text, "🏷️"),
              Lines{"🏷️ Scan-Namen: Keine Änderungen erforderlich"});

    const ProjectRenameResult result = execute_single_project_plan(*analysis.job, *analysis.log);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    const std::string& backup = result.backup_path;
    EXPECT_EQ(read_file(backup), make_lsdx_text({"Halle_01"}, "Alt"));
    // The scan name stays as it was and Alt becomes Halle, the name derived from the root.
    EXPECT_EQ(read_file(pointcloud + "/Halle.lsdx"), make_lsdx_text({"Halle_01"}, "Halle"));
    const Lines lines = testing::log_entries(analysis.log_path);
    // The start line heads these five entries, so no rename and no scan name was logged between it
    // and the end.
    const Lines tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, info({"Starte Ausführung der Änderungen", "Backup erstellt: " + backup,
                          "Clustername: 'Alt' → 'Halle'", "LSDX-Datei erfolgreich aktualisiert",
                          "Alle Änderungen erfolgreich ausgeführt"}));
}

TEST_F(SingleProjectTest, TrailingSeparatorsLeaveTheRootNameItsLastComponent) {
    // The slash is part of the root from here on. Taking what follows the last separator would
    // give an empty name.
    const std::string root = make_project(dir.path(), "Halle", scans(2)) + "/";
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    EXPECT_EQ(analysis.log_path, root + "renamer.log");
    EXPECT_TRUE(
        analysis.info_text->starts_with("Stammverzeichnis: Halle\nPointCloud-Ordner: "
                                        "Halle_PointCloud\n"));
    EXPECT_EQ(preview_block(analysis.preview_text, "📄"),
              (Lines{"📄 LSD-Dateien umbenennen (2 Dateien):", "   1.lsd → Halle_01.lsd",
                     "   2.lsd → Halle_02.lsd"}));
    EXPECT_EQ(analysis.job->lsd_renames[0].target, root + "Halle_PointCloud/Halle_01.lsd");
    EXPECT_EQ(analysis.job->params.scan_prefix, "Halle");
    EXPECT_EQ(analysis.job->params.cluster_name, "Halle");
}

TEST_F(SingleProjectTest, MissingPiecesEndTheAnalysisWithoutALog) {
    struct Case {
        std::string name;
        bool pointcloud;
        AnalysisOutcome outcome;
        std::string_view status;
    };
    const Case cases[] = {
        {"NoCloud", false, AnalysisOutcome::no_pointcloud, texts::status_no_pointcloud},
        {"NoLsdx", true, AnalysisOutcome::no_lsdx, texts::status_no_lsdx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir / c.name;
        // NoLsdx gets a point-cloud folder with Previews but no document; NoCloud gets an
        // unrelated folder and nothing else.
        make_folder(c.pointcloud ? root + "/" + c.name + "_PointCloud/Previews" : root + "/Other");
        const SingleProjectAnalysis analysis = analyze(root);

        EXPECT_EQ(analysis.outcome, c.outcome);
        EXPECT_EQ(analysis_status_text(analysis), c.status);
        EXPECT_FALSE(analysis.info_text.has_value());
        EXPECT_FALSE(analysis.job.has_value());
        // A folder that is no project gets no "renamer.log".
        EXPECT_FALSE(testing::exists(root + "/renamer.log"));
    }
}

TEST_F(SingleProjectTest, LogThatCannotBeOpenedFailsTheAnalysis) {
    const std::string root = make_project(dir.path(), "P", scans(1));
    // A folder cannot be opened for writing, not even by root, so this failure needs no special
    // rights and the test has no skip.
    make_folder(root + "/renamer.log");

    ::testing::internal::CaptureStderr();
    // stderr is captured around this one call, because with no log to write to the error goes
    // there.
    const SingleProjectAnalysis analysis = analyze(root);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(analysis.outcome, AnalysisOutcome::failed);
    EXPECT_NE(analysis.error.find(root + "/renamer.log"), std::string::npos) << analysis.error;
    EXPECT_EQ(stderr_text, "Analysefehler: " + analysis.error + "\n");
    EXPECT_EQ(analysis_status_text(analysis), texts::status_analysis_failed);
    EXPECT_FALSE(analysis.job.has_value());
    EXPECT_FALSE(analysis.info_text.has_value());
    // The log object is handed over even on failure, but without a file behind it.
    ASSERT_NE(analysis.log, nullptr);
    EXPECT_FALSE(analysis.log->has_sink());
}

TEST_F(SingleProjectTest, ConflictsAreShownAndTheExecutionRefusesThem) {
    const std::string root = make_project(dir.path(), "P", scans(2));
    const std::string pointcloud = pointcloud_of(root);
    // 1.lsd is to become P_01.lsd, which this file now holds; 02.png and 2.png both carry the
    // number 2 and would share P_02.png.
    write_file(pointcloud + "/P_01.lsd", "taken");
    write_file(pointcloud + "/Previews/02.png", "twin");
    // Listed before the analysis, so the checks at the end cover both steps. The log lies in the
    // root and does not appear in either listing.
    const Lines cloud_before = sorted_entries(pointcloud);
    const Lines previews_before = sorted_entries(pointcloud + "/Previews");

    const SingleProjectAnalysis analysis = analyze(root);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // A conflict does not keep the analysis from planning; it is put at the head of the preview,
    // LSD conflicts before PNG ones.
    EXPECT_TRUE(analysis.preview_text.starts_with(
        "=== GEPLANTE ÄNDERUNGEN ===\n\n"
        "⚠️ WARNUNG: Diese Umbenennungen würden vorhandene Dateien ersetzen und werden "
        "abgelehnt:\n"
        "   P_01.lsd existiert bereits\n"
        "   02.png und 2.png würden beide P_02.png heißen\n"
        "\n"
        "📁 BACKUP der LSDX-Datei:\n"))
        << analysis.preview_text;

    const ProjectRenameResult result = execute_single_project_plan(*analysis.job, *analysis.log);
    EXPECT_EQ(result.end, RunEnd::refused);
    // A refused run changed no name, so the same job may be started again once the conflict is
    // cleared.
    EXPECT_TRUE(plan_can_run_again(result));
    EXPECT_NE(result.message.find("P_01.lsd existiert bereits"), std::string::npos)
        << result.message;
    EXPECT_EQ(sorted_entries(pointcloud), cloud_before);
    EXPECT_EQ(sorted_entries(pointcloud + "/Previews"), previews_before);
    EXPECT_EQ(testing::log_entries(analysis.log_path).back(),
              "ERROR - Ausführungsfehler: " + result.message);
}

TEST_F(SingleProjectTest, ExecutionRenamesRewritesAndLogsInOrder) {
    const std::string root = make_project(dir.path(), "Halle_Scan", scans(12));
    const std::string pointcloud = pointcloud_of(root);
    const std::string original = read_file(pointcloud + "/Halle_Scan.lsdx");
    const SingleProjectAnalysis analysis = analyze(root);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // Both steps write to one log, so this count marks where the execution's entries begin.
    const std::size_t analysis_lines = testing::log_entries(analysis.log_path).size();

    const ProjectRenameResult result = execute_single_project_plan(*analysis.job, *analysis.log);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    // The sources of the job are gone after a finished run, so it cannot be used twice.
    EXPECT_FALSE(plan_can_run_again(result));

    Lines new_scans, lsd_files, png_files;
    // Built in numeric order, which the document uses; new_scans[n - 1] belongs to scan n.
    for (int n = 1; n <= 12; ++n) {
        new_scans.push_back("Halle_Scan_" + two_digits(std::to_string(n)));
        lsd_files.push_back(new_scans.back() + ".lsd");
        png_files.push_back(new_scans.back() + ".png");
    }
    const std::string backup = result.backup_path;
    // The folder must hold the 12 renamed files, the document under its old name, its backup and
    // Previews, and nothing else, so no temporary name can be left.
    Lines cloud = lsd_files;
    cloud.insert(cloud.end(), {"Halle_Scan.lsdx", base_name(backup), "Previews"});
    std::sort(cloud.begin(), cloud.end());
    EXPECT_EQ(sorted_entries(pointcloud), cloud);
    EXPECT_EQ(sorted_entries(pointcloud + "/Previews"), png_files);
    EXPECT_EQ(read_file(backup), original);
    EXPECT_EQ(read_file(pointcloud + "/Halle_Scan.lsdx"), make_lsdx_text(new_scans, "Halle"));

    Lines expected = {"Starte Ausführung der Änderungen", "Backup erstellt: " + backup};
    // LSD files finish both phases before the first PNG moves, and within a phase the order is the
    // text order of the plan.
    for (const char* type : {"LSD", "PNG"}) {
        const std::string extension = type == std::string("LSD") ? ".lsd" : ".png";
        for (const std::string& n : code_point_order(12)) {
            expected.push_back(std::string(type) + ": " + n + extension + " → temp");
        }
        for (const std::string& n : code_point_order(12)) {
            expected.push_back(std::string(type) + ": temp → Halle_Scan_" + two_digits(n) +
                               extension);
        }
    }
    // The old name is the one read from the document, here Cluster, and not the folder's name.
    expected.push_back("Clustername: 'Cluster' → 'Halle'");
    expected.push_back("  Entfernte Strings: _Scan");
    for (int n = 1; n <= 12; ++n) {
        expected.push_back("Scan-Name: '" + std::to_string(n) + "' → '" + new_scans[n - 1] + "'");
    }
    // File paths follow after the scan names, and each scan brings its LSD path and then its PNG
    // path. The PNG path keeps its Previews/ part.
    for (int n = 1; n <= 12; ++n) {
        expected.push_back("LSDX FilePath: " + std::to_string(n) + ".lsd → " + lsd_files[n - 1]);
        expected.push_back("LSDX FilePath: Previews/" + std::to_string(n) + ".png → Previews/" +
                           png_files[n - 1]);
    }
    expected.push_back("LSDX-Datei erfolgreich aktualisiert");
    expected.push_back("Alle Änderungen erfolgreich ausgeführt");
    const Lines lines = testing::log_entries(analysis.log_path);
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(analysis_lines), lines.end()),
              info(expected));
}

TEST_F(SingleProjectTest, FailedExecutionIsRolledBackAndCanBeRepeated) {
    TRELVANE_SKIP_UNLESS_ROOT("make the preview folder immutable");
    const std::string root = make_project(dir.path(), "P", scans(3));
    const std::string pointcloud = pointcloud_of(root);
    const std::string original = read_file(pointcloud + "/P.lsdx");
    const SingleProjectAnalysis analysis = analyze(root);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // Worked out from the job in advance, as the backup of the failed run is looked for by name
    // later.
    const std::string backup = lsdx_backup_path(analysis.job->lsdx_path, analysis.job->file_stamp);

    // The PNG renames fail for real, after every LSD file was renamed.
    set_immutable(pointcloud + "/Previews", true);
    const ProjectRenameResult failed = execute_single_project_plan(*analysis.job, *analysis.log);
    // Lifted right after the run and before the ASSERT below, which could leave the test with the
    // folder still immutable and impossible to delete.
    set_immutable(pointcloud + "/Previews", false);

    ASSERT_EQ(failed.end, RunEnd::rolled_back) << failed.message;
    EXPECT_TRUE(plan_can_run_again(failed));
    EXPECT_NE(failed.message.find("Alle Dateien tragen wieder ihre alten Namen."),
              std::string::npos)
        << failed.message;
    // The LSD files are back under their old names, but the backup made before the first rename
    // stays.
    EXPECT_EQ(sorted_entries(pointcloud),
              (Lines{"1.lsd", "2.lsd", "3.lsd", "P.lsdx", base_name(backup), "Previews"}));
    EXPECT_EQ(sorted_entries(pointcloud + "/Previews"), (Lines{"1.png", "2.png", "3.png"}));
    EXPECT_EQ(read_file(pointcloud + "/P.lsdx"), original);
    Lines lines = testing::log_entries(analysis.log_path);
    EXPECT_EQ(lines.back(), "ERROR - Ausführungsfehler: " + failed.message);
    // Each of the six renames (two per LSD file) was undone, each undo logged.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("(rückgängig)"); }),
              6);

    // The same plan again: a second backup beside the first, which keeps the original.
    const ProjectRenameResult repeated = execute_single_project_plan(*analysis.job, *analysis.log);
    ASSERT_EQ(repeated.end, RunEnd::done) << repeated.message;
    EXPECT_EQ(sorted_entries(pointcloud),
              (Lines{"P.lsdx", base_name(backup), base_name(backup) + "_2", "P_01.lsd", "P_02.lsd",
                     "P_03.lsd", "Previews"}));
    // The job keeps its stamp, so the second run asks for the same backup name. It gets _2 at the
    // end and the first backup is left alone.
    EXPECT_EQ(read_file(backup), original);
    EXPECT_EQ(read_file(backup + "_2"), original);
    EXPECT_EQ(read_file(pointcloud + "/P.lsdx"), make_lsdx_text({"P_01", "P_02", "P_03"}, "P"));
    lines = testing::log_entries(analysis.log_path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO - Backup erstellt: " + backup + "_2"),
              lines.end());
    EXPECT_EQ(lines.back(), "INFO - Alle Änderungen erfolgreich ausgeführt");
}

TEST_F(SingleProjectTest, MalformedLsdxIsPlannedButStopsTheExecutionBeforeAnyRename) {
    const std::string root = make_project(dir.path(), "P", with_lsdx(2, "<LSDX><Elements>"));
    const std::string pointcloud = pointcloud_of(root);
    const SingleProjectAnalysis analysis = analyze(root);

    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // 2 LSD, 2 PNG, backup and rewrite: the count does not depend on whether the document can be
    // parsed.
    EXPECT_EQ(plan_size(*analysis.job), 6u);
    EXPECT_EQ(preview_block(analysis.preview_text, "🏷️"),
              Lines{"🏷️ Scan-Namen: Keine Änderungen erforderlich"});
    // A document that cannot be read costs the analysis the scan names and one printed line, not
    // the plan.
    const std::string printed = out.str();
    EXPECT_TRUE(printed.starts_with("Fehler beim Lesen der Scan-Namen: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

    const ProjectRenameResult result = execute_single_project_plan(*analysis.job, *analysis.log);
    EXPECT_EQ(result.end, RunEnd::refused);
    EXPECT_NE(result.message.find("P.lsdx"), std::string::npos) << result.message;
    EXPECT_EQ(read_file(pointcloud + "/P.lsdx"), "<LSDX><Elements>");
    // The two names are looked up singly, because the folder may also hold a backup by now; the
    // next test reads one after such a refusal.
    const Lines cloud = sorted_entries(pointcloud);
    for (const char* name : {"1.lsd", "2.lsd"}) {
        EXPECT_NE(std::find(cloud.begin(), cloud.end(), name), cloud.end()) << name;
    }
    EXPECT_EQ(sorted_entries(pointcloud + "/Previews"), (Lines{"1.png", "2.png"}));
}

// The execution goes by the LSDX as it is when it starts, not as the analysis read it.
TEST_F(SingleProjectTest, LsdxChangedAfterTheAnalysisIsTheOneParsedAndSaved) {
    struct Case {
        const char* name;
        std::string changed;
        RunEnd outcome;
        std::string saved;  // the LSDX after the run
    };
    const std::string malformed = make_lsdx_text({"1", "2"}) + "<Extra>";
    // Scan 9 was not there at the analysis and still becomes P_09, so new scan names are formed
    // from the document as the execution finds it. The malformed document must be left as it is.
    const std::vector<Case> cases = {
        {"one scan more", make_lsdx_text({"1", "2", "9"}), RunEnd::done,
         make_lsdx_text({"P_01", "P_02", "P_09"}, "P")},
        {"malformed now", malformed, RunEnd::refused, malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        const std::string root = make_project(parent.path(), "P", scans(2));
        const std::string lsdx = pointcloud_of(root) + "/P.lsdx";
        const SingleProjectAnalysis analysis = analyze(root);
        ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
        write_file(lsdx, c.changed);

        const ProjectRenameResult result =
            execute_single_project_plan(*analysis.job, *analysis.log);

        EXPECT_EQ(result.end, c.outcome) << result.message;
        EXPECT_EQ(read_file(lsdx), c.saved);
        // Holds for both cases: a refused run leaves a backup too, and it has the changed text,
        // not the one the analysis read.
        EXPECT_EQ(read_file(result.backup_path), c.changed);
        analysis.log->close();
    }
}

// What a run killed in the middle leaves behind is shown first and refused, never run over.
TEST_F(SingleProjectTest, LeftoverTemporaryNamesHeadThePreviewAndRefuseTheExecution) {
    const std::string root = make_project(dir.path(), "P", scans(2));
    const std::string pointcloud = pointcloud_of(root);
    const std::string lsd_temp = pointcloud + "/2.lsd_temp_20260114090503";
    const std::string png_temp = pointcloud + "/Previews/1.png_temp_20260114090503";
    // Stands for a run that stopped in between: one LSD and one PNG file keep their temporary
    // names, and no journal is written.
    ASSERT_EQ(::rename((pointcloud + "/2.lsd").c_str(), lsd_temp.c_str()), 0);
    ASSERT_EQ(::rename((pointcloud + "/Previews/1.png").c_str(), png_temp.c_str()), 0);

    const SingleProjectAnalysis analysis = analyze(root);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned) << analysis.error;
    // This warning comes before the heading, whereas name conflicts are listed below it, and it
    // gives full paths, LSD before PNG.
    EXPECT_TRUE(analysis.preview_text.starts_with(
        "⚠️ WARNUNG: Ein früherer Lauf wurde unterbrochen. Diese Dateien tragen noch "
        "temporäre "
        "Namen, die Ausführung wird abgelehnt:\n   " +
        lsd_temp + "\n   " + png_temp + "\n\n=== GEPLANTE ÄNDERUNGEN ===\n"))
        << analysis.preview_text;

    const Lines before = sorted_entries(pointcloud);
    const ProjectRenameResult result = execute_single_project_plan(*analysis.job, *analysis.log);
    EXPECT_EQ(result.end, RunEnd::refused);
    EXPECT_TRUE(result.message.starts_with("Ein früherer Lauf wurde unterbrochen: "))
        << result.message;
    EXPECT_TRUE(result.message.ends_with(png_temp + "\nNichts wurde geändert.")) << result.message;
    // The comparison covers the backup as well: this refusal comes before one is made.
    EXPECT_EQ(sorted_entries(pointcloud), before);
    EXPECT_EQ(testing::log_entries(analysis.log_path).back(),
              "ERROR - Ausführungsfehler: " + result.message);
}

TEST(SingleProjectFolderCheck, TakesOnlyExistingFolders) {
    TempDir dir;
    write_file(dir / "file", "x");
    make_folder(dir / "folder");
    ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "broken").c_str()), 0);
    // Links are followed: one that leads to a folder is accepted, one that leads nowhere is not. A
    // trailing separator does no harm, and the empty entry is refused.
    const struct {
        std::string entry;
        bool accepted;
    } cases[] = {{"", false},
                 {dir / "file", false},
                 {dir / "missing", false},
                 {dir / "broken", false},
                 {dir / "folder", true},
                 {dir / "link", true},
                 {dir / "folder/", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(is_existing_folder_entry(c.entry), c.accepted);
    }
}

TEST(SingleProjectTexts, QuestionAndStatus) {
    EXPECT_EQ(confirmation_question(26),
              "Möchten Sie wirklich 26 Änderungen ausführen?\n\nEin Backup der LSDX-Datei wird "
              "automatisch erstellt.");
    // A default-constructed analysis counts as failed, so one that was left before its outcome was
    // set does not pass as planned.
    SingleProjectAnalysis failed;
    EXPECT_EQ(analysis_status_text(failed), "Fehler bei der Analyse");
}

}  // namespace
}  // namespace trelvane
