#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_history.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/paths.h"
#include "project/run_folders.h"
#include "project/run_log.h"
#include "recovery/project_check.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "tests/support/cli_run.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::CliRun;
using testing::contains;
using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;

constexpr std::string_view decoy_bytes = "Fremde Datei, die kein Lauf berühren darf.\n";

// The snapshot without the lines of the project log, the tool's own record of the analysis.
Lines without_project_log(Lines lines, const std::string& root) {
    std::erase_if(lines,
                  [&](const std::string& line) { return line.starts_with(root + "/renamer.log"); });
    return lines;
}

std::size_t count_with_suffix(const std::string& folder, std::string_view suffix) {
    const Lines names = sorted_entries(folder);
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(),
                      [&](const std::string& name) { return name.ends_with(suffix); }));
}

// A project "P" beside a folder "fremd" outside it, whose content every case must leave as it
// was: the decoy of a planted link.
struct LinkFixture : ::testing::Test {
    TempDir dir;
    std::string outside = dir / "fremd";
    std::string decoy = dir / "fremd/decoy.txt";
    std::string root = make_project(dir / "haupt", "P", with_scans(3));
    std::string pointcloud = pointcloud_of(root);

    LinkFixture() { write_file(decoy, decoy_bytes); }

    // The project's pieces moved outside and a link left in their place.
    void link_out(const std::string& entry) {
        const std::string moved = join_path(outside, base_name(entry));
        fs::rename(entry, moved);
        fs::create_symlink(moved, entry);
    }

    // Every file outside the project, then every entry of the project; a link inside is listed
    // as itself, never followed into a folder.
    Lines outside_now() const { return tree_snapshot(outside); }
    Lines project_now() const { return tree_snapshot(root); }

    // The LSDX backup a run left, swapped for a link to the decoy; backup becomes its path.
    void swap_backup_for_decoy_link(std::string& backup) const {
        for (const std::string& name : sorted_entries(pointcloud)) {
            if (name.find(".backup_") != std::string::npos) {
                backup = join_path(pointcloud, name);
            }
        }
        ASSERT_FALSE(backup.empty());
        fs::remove(backup);
        fs::create_symlink(decoy, backup);
    }
};

// The tool's own files of a project planted as links to the decoy: each run kind refuses to
// start, names the file, and writes nothing through the link. The single-project analysis
// records its refusal in its own log (unless that is the link), as it does every failure.
TEST_F(LinkFixture, OwnFilesPlantedAsLinksRefuseEveryRunKind) {
    const std::string other = make_project(dir / "quellen", "Q", with_scans(1));
    const std::string history = ".trelvane-letzter-lauf";
    const std::string journal = ".trelvane-lauf.journal";
    const std::string log = "renamer.log";
    const Lines rename = {"rename", "--yes", root};
    const Lines batch = {"batch", "--yes", dir / "haupt"};
    const Lines merge = {"merge", "--yes", root, other};
    struct Case {
        std::string own_file;
        Lines arguments;
    };
    const Case cases[] = {
        {history, rename},
        {log, rename},
        {journal, rename},
        {history, batch},
        {log, batch},
        {journal, batch},
        {history, merge},
        {journal, merge},
        {history, {"undo", "--yes", root}},
        {journal, {"recover", "--rollback", root}},
    };
    for (const Case& c : cases) {
        const std::string link = join_path(root, c.own_file);
        SCOPED_TRACE(link + " / " + c.arguments.front());
        fs::create_symlink(decoy, link);
        const Lines project_before = project_now();
        const Lines outside_before = outside_now();

        const CliRun run = run_cli(c.arguments);

        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const std::string told = run.out + run.err;
        EXPECT_TRUE(contains(told, "ist ein Verweis")) << told;
        EXPECT_TRUE(contains(told, link)) << told;
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(outside_now(), outside_before);
        EXPECT_EQ(without_project_log(project_now(), root),
                  without_project_log(project_before, root));
        EXPECT_TRUE(fs::is_symlink(link));
        fs::remove(link);
        fs::remove(root + "/renamer.log");
    }
}

TEST_F(LinkFixture, BatchSummaryLogPlantedAsALinkStopsTheRunBeforeAnyProject) {
    const std::string link = dir / "haupt/batch_summary.log";
    fs::create_symlink(decoy, link);
    const Lines project_before = project_now();

    const CliRun run = run_cli({"batch", "--yes", dir / "haupt"});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "Das Batch-Log kann im Hauptverzeichnis")) << run.err;
    EXPECT_TRUE(contains(run.err, "ist ein Verweis")) << run.err;
    EXPECT_TRUE(contains(run.err, link)) << run.err;
    EXPECT_EQ(read_file(decoy), decoy_bytes);
    EXPECT_EQ(project_now(), project_before);
}

// The history's own writer refuses a link at its name, also one planted after the checks, and
// the journal and history readers never follow one.
TEST_F(LinkFixture, HistoryIsNeverWrittenOrReadThroughALink) {
    const std::string link = run_history_path(root);
    fs::create_symlink(decoy, link);

    const RunFolders folders = open_run_folders({root, pointcloud, {}, {}});
    PendingRunHistory pending(folders, RunHistory{});
    pending.sync();
    EXPECT_TRUE(contains(pending.commit(), "ist ein Verweis"));
    EXPECT_THROW(read_last_finished_run(root), Error);
    EXPECT_EQ(read_file(decoy), decoy_bytes);

    fs::remove(link);
    StagedFile staged(link, "verlauf", LinkPolicy::refuse);
    staged.sync();
    fs::create_symlink(decoy, link);
    try {
        staged.commit();
        ADD_FAILURE() << "a link planted before the rename was replaced";
    } catch (const Error& error) {
        EXPECT_TRUE(contains(error.what(), "ist ein Verweis")) << error.what();
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(decoy), decoy_bytes);
}

// Links planted after the plan was made, before it is carried out: the run checks again at its
// start and refuses before its backup, its journal or its first rename.
TEST_F(LinkFixture, LinksPlantedAfterThePlanRefuseTheRunAtItsStart) {
    constexpr const char* stamp = "20260114_090503";
    // A link to the decoy at the name, or the piece itself moved out and a link left there.
    struct Case {
        std::string entry;
        bool moved_out;
    };
    const Case cases[] = {
        {run_history_path(root), false},
        {root + "/.trelvane-lauf.journal", false},
        {pointcloud + "/P.lsdx.backup_" + stamp, false},
        {pointcloud + "/Previews", true},
    };
    RunLog log("project_links_test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const ProjectRenameJob job = plan_project_rename(
            {root, pointcloud, pointcloud + "/P.lsdx", pointcloud + "/Previews"}, {}, stamp,
            RenameOrder::by_scan_number);
        if (c.moved_out) {
            link_out(c.entry);
        } else {
            fs::create_symlink(decoy, c.entry);
        }
        const Lines outside_before = outside_now();
        const Lines project_before = project_now();

        const ProjectRenameResult result =
            carry_out_project_rename(job, log, BackupLogForm::full_path);

        EXPECT_EQ(result.end, RunEnd::refused);
        EXPECT_EQ(result.backup_path, "");
        EXPECT_TRUE(contains(result.message, "ist ein Verweis")) << result.message;
        EXPECT_TRUE(contains(result.message, c.entry)) << result.message;
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(outside_now(), outside_before);
        EXPECT_EQ(project_now(), project_before);
        fs::remove(c.entry);
        if (c.moved_out) {
            fs::rename(join_path(outside, base_name(c.entry)), c.entry);
        }
    }
}

// Recovery of a real interrupted run goes on without the log it refuses to open through a
// link: not one line reaches the decoy a planted "renamer.log" names, and the project is put
// back.
TEST_F(LinkFixture, RecoveryNeverAppendsToALogPlantedAsALink) {
    const Lines before = project_now();
    testing::interrupt_project_rename(root, 2);
    fs::create_symlink(decoy, root + "/renamer.log");

    const CliRun run = run_cli({"recover", "--rollback", root});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(decoy), decoy_bytes);
    EXPECT_TRUE(fs::is_symlink(root + "/renamer.log"));
    fs::remove(root + "/renamer.log");
    for (const std::string& name : sorted_entries(pointcloud)) {
        if (name.find(".backup_") != std::string::npos) {
            fs::remove(join_path(pointcloud, name));
        }
    }
    EXPECT_EQ(project_now(), before);
}

// The backup of an interrupted run swapped for a link to the decoy: recovery would read the
// decoy's bytes into the LSDX. Refused both ways before any change.
TEST_F(LinkFixture, RecoveryNeverReadsABackupThroughALink) {
    testing::interrupt_project_rename(root, 2);
    std::string backup;
    ASSERT_NO_FATAL_FAILURE(swap_backup_for_decoy_link(backup));
    const Lines project_before = project_now();

    for (const char* way : {"--rollback", "--finish"}) {
        SCOPED_TRACE(way);
        const CliRun run = run_cli({"recover", way, root});

        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(contains(run.out + run.err, "ist ein Verweis")) << run.out << run.err;
        EXPECT_TRUE(contains(run.out + run.err, backup)) << run.out << run.err;
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(without_project_log(project_now(), root),
                  without_project_log(project_before, root));
    }
}

struct OutwardShape {
    std::string_view in_pointcloud;  // the piece made a link out, below the point-cloud folder
    std::string_view what;           // how the message names it
};

const OutwardShape outward_shapes[] = {
    {"", "Der PointCloud-Ordner"},
    {"/Previews", "Der Ordner Previews"},
    {"/P.lsdx", "Die LSDX-Datei"},
};

// Point-cloud folder, Previews or LSDX swapped for a link out of the project: the renaming run,
// each batch project, the merge into it and the merge from it all refuse at their analysis;
// nothing outside and nothing of the project changes. The analysis of a single project writes
// its failure to its own log, which is the tool's file, not the project's.
TEST_F(LinkFixture, FoldersAndLsdxLeadingOutOfTheProjectAreRefusedByEveryRunKind) {
    const std::string target = make_project(dir / "ziel", "Z", with_scans(1));
    const std::string source = make_project(dir / "quellen", "Q", with_scans(1));
    const std::string main_folder = dir / "haupt";
    const Lines runs[] = {
        {"rename", "--yes", root},
        {"batch", "--yes", main_folder},
        {"merge", "--yes", root, source},  // into the project
        {"merge", "--yes", target, root},  // from it
    };
    for (const OutwardShape& shape : outward_shapes) {
        const std::string entry = pointcloud + std::string(shape.in_pointcloud);
        link_out(entry);
        for (const Lines& arguments : runs) {
            SCOPED_TRACE(entry + " / " + arguments.front() + " " + arguments[2]);
            const Lines outside_before = outside_now();
            const Lines target_before = tree_snapshot(target);
            const Lines source_before = tree_snapshot(source);
            const Lines project_before = project_now();

            const CliRun run = run_cli(arguments);

            EXPECT_EQ(run.status, 1) << run.out << run.err;
            const std::string told = run.out + run.err;
            EXPECT_TRUE(contains(told, std::string(shape.what) +
                                           " ist ein Verweis, der aus dem Projekt hinausführt"))
                << told;
            EXPECT_TRUE(contains(told, entry)) << told;
            EXPECT_EQ(outside_now(), outside_before);
            EXPECT_EQ(read_file(decoy), decoy_bytes);
            EXPECT_EQ(tree_snapshot(target), target_before);
            EXPECT_EQ(tree_snapshot(source), source_before);
            EXPECT_EQ(without_project_log(project_now(), root),
                      without_project_log(project_before, root));
        }
        fs::remove(entry);
        fs::rename(join_path(outside, base_name(entry)), entry);
    }
}

// In the merger's folder mode a source leading out is passed over with its line; the other
// sources of the folder are merged as if it were not there.
TEST_F(LinkFixture, FolderModePassesOverASourceLeadingOutAndMergesTheRest) {
    const std::string target = make_project(dir / "ziel", "Z", with_scans(1));
    const std::string good = make_project(dir / "haupt", "G", with_scans(2));
    for (const OutwardShape& shape : outward_shapes) {
        SCOPED_TRACE(shape.what);
        const std::string entry = pointcloud + std::string(shape.in_pointcloud);
        link_out(entry);
        const Lines outside_before = outside_now();
        const Lines project_before = project_now();

        const CliRun run = run_cli({"merge", "--yes", target, "--folder", dir / "haupt"});

        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "Übersprungen: " + std::string(shape.what) +
                                          " ist ein Verweis, der aus dem Projekt hinausführt"))
            << run.out;
        EXPECT_TRUE(contains(run.out, "✓ G gemerged")) << run.out;
        EXPECT_EQ(outside_now(), outside_before);
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(project_now(), project_before);
        ASSERT_EQ(run_cli({"undo", "--yes", target}).status, 0);
        fs::remove(entry);
        fs::rename(join_path(outside, base_name(entry)), entry);
    }
}

// Links that stay inside the project work as the entries they name: the rename goes through
// them, and the links stay links.
TEST_F(LinkFixture, LinksThatStayInsideTheProjectWorkAsToday) {
    const std::string store = root + "/ablage";
    make_folder(store);
    fs::rename(pointcloud + "/P.lsdx", store + "/P.lsdx");
    fs::create_symlink("../ablage/P.lsdx", pointcloud + "/P.lsdx");
    fs::rename(pointcloud + "/Previews", store + "/Previews");
    fs::create_symlink(store + "/Previews", pointcloud + "/Previews");
    const Lines outside_before = outside_now();
    const std::string lsdx_before = read_file(store + "/P.lsdx");

    const CliRun run = run_cli({"rename", "--yes", root});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_symlink(pointcloud + "/P.lsdx"));
    EXPECT_TRUE(fs::is_symlink(pointcloud + "/Previews"));
    EXPECT_NE(read_file(store + "/P.lsdx"), lsdx_before);
    EXPECT_FALSE(contains(read_file(store + "/P.lsdx"), ">1.lsd<"));
    EXPECT_EQ(count_with_suffix(store + "/Previews", ".png"), 3u);
    EXPECT_FALSE(fs::exists(store + "/Previews/1.png"));
    EXPECT_EQ(outside_now(), outside_before);
}

TEST_F(LinkFixture, PointCloudFolderLinkedInsideTheProjectWorksAsToday) {
    make_folder(root + "/daten");
    fs::rename(pointcloud, root + "/daten/P_PointCloud");
    fs::create_symlink("daten/P_PointCloud", pointcloud);

    const CliRun run = run_cli({"rename", "--yes", root});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_symlink(pointcloud));
    EXPECT_EQ(count_with_suffix(root + "/daten/P_PointCloud", ".lsd"), 3u);
    EXPECT_FALSE(fs::exists(root + "/daten/P_PointCloud/1.lsd"));
    EXPECT_EQ(read_file(decoy), decoy_bytes);
}

// The backup of a finished run swapped for a link to the decoy: the undo would read the decoy's
// bytes into the LSDX. Refused, naming the backup.
TEST_F(LinkFixture, UndoNeverReadsABackupThroughALink) {
    ASSERT_EQ(run_cli({"rename", "--yes", root}).status, 0);
    std::string backup;
    ASSERT_NO_FATAL_FAILURE(swap_backup_for_decoy_link(backup));
    const Lines project_before = project_now();

    const CliRun run = run_cli({"undo", "--yes", root});

    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.err, "ist ein Verweis")) << run.err;
    EXPECT_TRUE(contains(run.err, backup)) << run.err;
    EXPECT_EQ(read_file(decoy), decoy_bytes);
    EXPECT_EQ(project_now(), project_before);
}

// An undo after Previews was swapped for a link out of the project would rename the files it
// leads to: refused before any change.
TEST_F(LinkFixture, UndoRefusesAPreviewsFolderSwappedForALinkOut) {
    ASSERT_EQ(run_cli({"rename", "--yes", root}).status, 0);
    link_out(pointcloud + "/Previews");
    const Lines outside_before = outside_now();
    const Lines project_before = project_now();

    const CliRun run = run_cli({"undo", "--yes", root});

    // The history is read as damaged: its preview entries lie behind the link.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.err, "liegt hinter einem Verweis aus dem Projekt heraus")) << run.err;
    EXPECT_TRUE(contains(run.err, "P_PointCloud/Previews")) << run.err;
    EXPECT_EQ(outside_now(), outside_before);
    EXPECT_EQ(project_now(), project_before);
}

// A source's scan or preview file that is a link, to an outside file or to one of its own: the
// source fails and not one byte is copied; the other source is merged as usual.
TEST_F(LinkFixture, MergeSourceFileThatIsALinkFailsItsSource) {
    const std::string target = make_project(dir / "ziel", "Z", with_scans(1));
    const std::string good = make_project(dir / "quellen", "G", with_scans(1));
    struct Case {
        std::string file;
        std::string leads_to;
    };
    const Case cases[] = {
        {pointcloud + "/1.lsd", decoy},
        {pointcloud + "/Previews/2.png", decoy},
        {pointcloud + "/3.lsd", pointcloud + "/2.lsd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(c.file);
        fs::create_symlink(c.leads_to, c.file);
        const std::optional<ProjectRecord> record = analyze_merge_target(target).record;
        ASSERT_TRUE(record);
        const std::vector<ProjectRecord> sources = {*analyze_source_project(root),
                                                    *analyze_source_project(good)};
        const Lines outside_before = outside_now();
        const Lines project_before = project_now();

        const MergeRunResult result = run_merge(*record, sources, {});

        ASSERT_EQ(result.end, RunEnd::done) << result.message;
        EXPECT_EQ(result.sources, (std::vector{RecordStatus::failed, RecordStatus::succeeded}));
        EXPECT_TRUE(contains(result.errors[0], "ist ein Verweis")) << result.errors[0];
        EXPECT_TRUE(contains(result.errors[0], c.file)) << result.errors[0];
        // Only the good source's scan joined the target's one.
        EXPECT_EQ(count_with_suffix(pointcloud_of(target), ".lsd"), 2u);
        EXPECT_EQ(count_with_suffix(pointcloud_of(target) + "/Previews", ".png"), 2u);
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(outside_now(), outside_before);
        EXPECT_EQ(project_now(), project_before);
        fs::remove_all(dir / "ziel");
        make_project(dir / "ziel", "Z", with_scans(1));
        fs::remove(c.file);
        write_file(c.file, "scan");
    }
}

// A batch entry that links to a folder outside the main folder is left out, with its line in
// the search and in the summary log; one that stays inside it is found like any project.
TEST_F(LinkFixture, BatchEntryLinkingOutOfTheMainFolderIsSkipped) {
    const std::string main_folder = dir / "haupt";
    const std::string elsewhere = make_project(outside, "X", with_scans(2));
    fs::create_symlink(elsewhere, main_folder + "/X");
    fs::create_symlink(root, main_folder + "/P_Verweis");
    const Lines outside_before = outside_now();

    const BatchSearch search = search_batch_projects(main_folder, {});

    ASSERT_EQ(search.skipped.size(), 1u);
    EXPECT_TRUE(contains(search.skipped[0], "Übersprungen: " + main_folder +
                                                "/X ist ein Verweis "
                                                "auf einen Ordner außerhalb des Hauptordners"))
        << search.skipped[0];
    Lines found;
    for (const ProjectRecord& record : search.projects) {
        found.push_back(record.name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Lines{"P", "P_Verweis"}));

    const CliRun run = run_cli({"batch", "--yes", main_folder});
    EXPECT_TRUE(contains(run.err, search.skipped[0])) << run.err;
    EXPECT_TRUE(contains(read_file(main_folder + "/batch_summary.log"), search.skipped[0]));
    EXPECT_EQ(outside_now(), outside_before);
}

// check names every such link as a finding of its own and reads nothing through it.
TEST_F(LinkFixture, CheckReportsEachLinkAsAFinding) {
    fs::create_symlink(decoy, root + "/.trelvane-letzter-lauf");
    fs::create_symlink(decoy, root + "/.trelvane-lauf.journal");
    fs::create_symlink(decoy, root + "/renamer.log");
    link_out(pointcloud + "/Previews");
    link_out(pointcloud + "/P.lsdx");

    std::vector<std::pair<FindingKind, std::string>> found;
    for (const Finding& finding : check_project(root)) {
        found.emplace_back(finding.kind, finding.file);
        EXPECT_TRUE(contains(finding.message, finding.file)) << finding.message;
        EXPECT_EQ(finding.message.find('\n'), std::string::npos) << finding.message;
    }
    const std::vector<std::pair<FindingKind, std::string>> expected = {
        {FindingKind::own_file_link, root + "/.trelvane-lauf.journal"},
        {FindingKind::own_file_link, root + "/.trelvane-letzter-lauf"},
        {FindingKind::own_file_link, root + "/renamer.log"},
        {FindingKind::link_out_of_project, pointcloud + "/Previews"},
        {FindingKind::link_out_of_project, pointcloud + "/P.lsdx"},
    };
    EXPECT_EQ(found, expected);
    const CliRun json = run_cli({"check", "--json", root});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(
        contains(json.out, "{\"kind\": \"own_file_link\", \"file\": \"" + root + "/renamer.log\""))
        << json.out;
    EXPECT_TRUE(contains(
        json.out, "{\"kind\": \"link_out_of_project\", \"file\": \"" + pointcloud + "/Previews\""))
        << json.out;
    EXPECT_EQ(read_file(decoy), decoy_bytes);

    fs::remove(pointcloud + "/P.lsdx");
    fs::rename(outside + "/P.lsdx", pointcloud + "/P.lsdx");
    link_out(pointcloud);
    const std::vector<Finding> pointcloud_out = check_project(root);
    ASSERT_FALSE(pointcloud_out.empty());
    EXPECT_EQ(pointcloud_out.back().kind, FindingKind::link_out_of_project);
    EXPECT_EQ(pointcloud_out.back().file, pointcloud);
}

}  // namespace
}  // namespace trelvane
