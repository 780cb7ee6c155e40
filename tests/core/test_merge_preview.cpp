/*
 * Checks what a user is told before a merge starts: whether a folder can be the target, which
 * folders count as sources, and which numbers and warnings the preview shows. The tests build
 * small project trees in a temporary folder, turn them into ProjectRecord values through the
 * analysis functions and pass those on to the preview or the source search. A record is a snapshot
 * of the disk, so some tests change the record or the disk afterwards to make the two disagree.
 * Expected texts are compared literally, German wording and punctuation included.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "merge/merge_preview.h"
#include "merge/merge_projects.h"
#include "project/discovery.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::make_folder;
using testing::make_project;
using testing::SmallFileSystem;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;

// Dereferences the record without a check, so root must be a folder that analyses as a target.
// Tests that expect another outcome call analyze_merge_target themselves.
ProjectRecord target_at(const std::string& root) {
    return *analyze_merge_target(root).record;
}

TEST(MergePreview, CountsConflictsWithTheTargetAndTheSourcesBefore) {
    const TempDir dir;
    const ProjectRecord target = target_at(make_project(dir.path(), "Ziel", with_scans(1, false)));
    const ProjectRecord a = *analyze_source_project(make_project(dir.path(), "A", with_scans(2)));
    const ProjectRecord b = *analyze_source_project(make_project(dir.path(), "B", with_scans(2)));

    EXPECT_EQ(merge_preview_text(target, {a, b}),
              "=== MERGE-VORSCHAU ===\n\n"
              "🎯 STAMMPROJEKT: Ziel\n"
              "   Aktuelle Scans: 1\n"
              "   LSD-Dateien: 1\n"
              "   PNG-Dateien: 0\n\n"
              "📁 QUELLPROJEKT: A\n"
              "   Scans: 2\n"
              "   LSD-Dateien: 2 (1 Namenskonflikte → werden umbenannt)\n"
              "   PNG-Dateien: 2\n\n"
              "📁 QUELLPROJEKT: B\n"
              "   Scans: 2\n"
              "   LSD-Dateien: 2 (2 Namenskonflikte → werden umbenannt)\n"
              "   PNG-Dateien: 2 (2 Namenskonflikte → werden umbenannt)\n\n"
              "=== ZUSAMMENFASSUNG ===\n"
              "Neue Scans: 4\n"
              "Neue LSD-Dateien: 4\n"
              "Neue PNG-Dateien: 4\n"
              "\nNach Merge:\n"
              "  Scans gesamt: 5\n"
              "  LSD-Dateien: 5\n"
              "  PNG-Dateien: 4\n"
              "\n⚠️ HINWEIS:\n"
              "  - Ein Backup der Stammprojekt-LSDX wird erstellt\n"
              "  - Bei Namenskonflikten werden Dateien mit Suffix '_merged_N' umbenannt\n"
              "  - Alle Referenzen in der LSDX werden entsprechend aktualisiert\n");
}

TEST(MergePreview, WarnsAfterTheSummaryWhenTheTargetFileSystemLacksSpace) {
    TRELVANE_SKIP_UNLESS_ROOT("mount a small file system");
    const TempDir dir;
    const std::string pointcloud = dir / "Ziel/Ziel_PointCloud";
    make_folder(pointcloud);
    // The mount hides whatever the folder held, so the folder has to exist before it and the LSDX
    // file has to be written after it. Mounting on the point cloud folder alone gives it free
    // space of its own, apart from the disk that holds the source.
    const SmallFileSystem small_disk(pointcloud);
    // Root may still lack the right to mount, for instance in a container, hence this second way
    // to skip.
    if (!small_disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (errno " << small_disk.error()
                     << ")";
    }
    write_file(pointcloud + "/Ziel.lsdx", testing::make_lsdx_text({}));
    const ProjectRecord target = target_at(dir / "Ziel");
    const ProjectRecord source =
        *analyze_source_project(make_project(dir.path(), "A", with_scans(0, false)));
    ProjectRecord big = source;
    write_file(source.pointcloud + "/1.lsd", std::string(300000, 'a'));
    // The list is set by hand: 1.lsd has 300000 bytes and fehlt.lsd is not on the disk. The
    // preview has to cope with the missing file, which adds nothing to the 300,0 kB expected
    // below.
    big.lsd_files = {"1.lsd", "fehlt.lsd"};

    // This record was taken before 1.lsd was written, so the file is not in its list and asks for
    // no space, although it lies in the folder by now.
    const std::string enough = merge_preview_text(target, {source});
    const std::string short_of_space = merge_preview_text(target, {big});

    EXPECT_EQ(enough.find("Möglicherweise"), std::string::npos);
    // Begins with the last summary line and ends with the heading of the notes, so a match proves
    // the place of the warning as well as its words. The free space read here equals the figure in
    // the preview because nothing is written to the small disk in between.
    const std::string warning =
        "  PNG-Dateien: 0\n\n⚠️ Möglicherweise nicht genug freier Speicher "
        "im Zielordner: 300,0 kB benötigt, " +
        human_size(*free_bytes(pointcloud)) + " frei\n\n⚠️ HINWEIS:\n";
    EXPECT_NE(short_of_space.find(warning), std::string::npos) << short_of_space;
}

TEST(MergePreview, HumanSizesUseDecimalUnitsAndAGermanComma) {
    // The pairs sit at the edges of rounding and of units. 1049 rounds down to 1,0 and 1050 up to
    // 1,1. 999949 stays at 999,9 kB, while 999950 would round to 1000,0 kB and therefore moves on
    // to 1,0 MB. PB is the last unit, so a value close to the 64-bit limit gets a long number
    // instead of a larger unit.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1,0 kB"},
        {1049, "1,0 kB"},
        {1050, "1,1 kB"},
        {999949, "999,9 kB"},
        {999950, "1,0 MB"},
        {12'400'000'000, "12,4 GB"},
        {18'000'000'000'000'000'000u, "18000,0 PB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(human_size(bytes), text) << bytes;
    }
}

TEST(MergeTarget, AnalysisOutcomesAndInformationLine) {
    const TempDir dir;
    make_folder(dir / "leer");
    make_folder(dir / "ohne_lsdx/ohne_lsdx_PointCloud");
    const std::string root = make_project(dir.path(), "Ziel", with_scans(2));
    // No scan refers to this file. The information line counts LSD files in the folder but scans
    // in the LSDX file, hence 3 against 2.
    write_file(root + "/Ziel_PointCloud/3.lsd", "ohne Scan");

    EXPECT_EQ(analyze_merge_target("").outcome, TargetOutcome::invalid_entry);
    EXPECT_EQ(analyze_merge_target(dir / "fehlt").outcome, TargetOutcome::invalid_entry);
    // An existing path is not enough: a file is refused like a missing path. A real folder gets
    // the more exact outcomes below, depending on what it lacks.
    EXPECT_EQ(analyze_merge_target(root + "/Ziel.lsdx").outcome, TargetOutcome::invalid_entry);
    EXPECT_EQ(analyze_merge_target(dir / "leer").outcome, TargetOutcome::no_pointcloud);
    EXPECT_EQ(analyze_merge_target(dir / "ohne_lsdx").outcome, TargetOutcome::no_lsdx);
    const TargetAnalysis analysed = analyze_merge_target(root);
    // Has to end the test on failure, as the next line dereferences the record.
    ASSERT_EQ(analysed.outcome, TargetOutcome::analysed);
    EXPECT_EQ(target_info_text(*analysed.record), "✓ Ziel | Scans: 2 | LSD: 3 | PNG: 2");
}

// names keeps the paths in the order in which the search handed the records over, and search keeps
// what it returned at the end.
struct Found {
    Lines names;
    SourceSearch search;
};

Found search(const std::string& entry, MergeMode mode, const ProjectRecord* target) {
    Found found;
    found.search = search_sources(
        entry, mode, target, [&](ProjectRecord record) { found.names.push_back(record.path); });
    return found;
}

TEST(MergeSources, BatchTakesSubFoldersByByteOrderAndSkipsTheTargetInAnyForm) {
    const TempDir dir;
    const std::string main = dir / "haupt";
    for (const char* name : {"beta", "Alpha", "gamma", "Ziel"}) {
        make_project(main, name, with_scans(1));
    }
    make_folder(main + "/kein_projekt");
    write_file(main + "/datei.txt", "x");
    // A relative link is resolved against the folder it lies in, so this one leads to haupt/Ziel.
    ASSERT_EQ(symlink("Ziel", (main + "/zz_link_zum_ziel").c_str()), 0);
    // The target as analysed through another spelling of its path.
    const ProjectRecord target = target_at(main + "/./Ziel");

    // Ziel and the link both lead to the target, whose own path is spelled with an extra "/./".
    // The comparison therefore has to go by the folder reached and not by the text of the path.
    // kein_projekt and datei.txt drop out without ending the search.
    const Found with_target = search(main, MergeMode::batch, &target);
    EXPECT_EQ(with_target.search.outcome, SearchOutcome::searched);
    EXPECT_EQ(with_target.search.found, 3u);
    EXPECT_EQ(with_target.names, (Lines{main + "/Alpha", main + "/beta", main + "/gamma"}));
    EXPECT_EQ(source_info_text(with_target.search.found), "3 Quellprojekt(e) gefunden");

    // With nothing to compare against, Ziel and the link both count as projects. Capital letters
    // come before small ones in byte order, which puts Ziel between Alpha and beta.
    const Found without_target = search(main, MergeMode::batch, nullptr);
    EXPECT_EQ(without_target.names, (Lines{main + "/Alpha", main + "/Ziel", main + "/beta",
                                           main + "/gamma", main + "/zz_link_zum_ziel"}));
}

TEST(MergeSources, SingleModeRefusesTheTargetAndTakesAnyOtherProject) {
    const TempDir dir;
    const std::string root = make_project(dir.path(), "Ziel", with_scans(1));
    const ProjectRecord target = target_at(root);

    const Found own = search(root, MergeMode::single, &target);
    EXPECT_EQ(own.search.outcome, SearchOutcome::refused);
    EXPECT_EQ(own.search.error, "Das Quellprojekt " + root + " ist das Stammprojekt " + root +
                                    ": ein Projekt kann nicht in sich selbst gemergt werden.");
    EXPECT_TRUE(own.names.empty());
    // Without a target nothing can be compared yet; the run compares again.
    EXPECT_EQ(search(root, MergeMode::single, nullptr).names, (Lines{root}));

    const std::string other = make_project(dir.path(), "Quelle", with_scans(1));
    EXPECT_EQ(search(other, MergeMode::single, &target).names, (Lines{other}));

    make_folder(dir / "nichts");
    // A folder that holds no project is told apart from an entry that names no folder, such as the
    // empty text and the missing path below.
    EXPECT_EQ(search(dir / "nichts", MergeMode::single, &target).search.outcome,
              SearchOutcome::not_a_project);
    EXPECT_EQ(source_info_text(0), "Keine gültigen Quellprojekte gefunden");
    EXPECT_EQ(search("", MergeMode::single, &target).search.outcome, SearchOutcome::invalid_entry);
    EXPECT_EQ(search(dir / "fehlt", MergeMode::batch, &target).search.outcome,
              SearchOutcome::invalid_entry);
}

TEST(MergeSources, VanishedTargetEndsTheBatchSearchWithAReasonAndKeepsWhatWasFound) {
    const TempDir dir;
    const std::string main = dir / "haupt";
    make_project(main, "A", with_scans(1));
    const ProjectRecord target = target_at(make_project(dir.path(), "Ziel", with_scans(1)));
    // Removed after the analysis, so the record still names a folder that the search can no longer
    // compare with.
    fs::remove_all(target.path);

    const Found found = search(main, MergeMode::batch, &target);

    // Without the target's folder the search cannot tell whether A is the target, so it ends with
    // an error that names the target's path and does not hand A over.
    EXPECT_EQ(found.search.outcome, SearchOutcome::failed);
    EXPECT_NE(found.search.error.find(target.path), std::string::npos) << found.search.error;
    EXPECT_TRUE(found.names.empty());
}

}  // namespace
}  // namespace trelvane
