// A run opens its project's folders once and acts through them: a folder swapped for a link out
// of the project after that, or a link planted at one of the tool's own names mid-run, never
// steers a write outside the project. The swaps happen at the run's first rename, through the
// platform seam's call observer, with a copy of the swapped folder outside: a run acting by paths
// would rename, save or back up in that copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/run_history.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::ScopedSeam;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;
using Call = platform_seam::Call;
using Lines = std::vector<std::string>;

constexpr std::string_view decoy_bytes = "Fremde Datei, die kein Lauf berühren darf.\n";
constexpr const char* stamp = "20270103_120000";

bool is_first_rename_to_temporary(const platform_seam::RecordedCall& call) {
    return call.call == Call::rename && call.path.find("_temp_") != std::string::npos;
}

// A project "P" in "haupt", and "fremd" outside it with a decoy file.
struct SwapFixture : ::testing::Test {
    ScopedSeam seam;
    TempDir dir;
    std::string outside = dir / "fremd";
    std::string decoy = dir / "fremd/decoy.txt";
    std::string root = make_project(dir / "haupt", "P", with_scans(3));
    std::string pointcloud = pointcloud_of(root);
    RunLog log{"swapped_folders_test"};

    SwapFixture() { write_file(decoy, decoy_bytes); }

    ProjectRenameResult rename_project() {
        const ProjectRenameJob job = plan_project_rename(
            {root, pointcloud, pointcloud + "/P.lsdx", pointcloud + "/Previews"}, {}, stamp,
            RenameOrder::by_scan_number);
        EXPECT_TRUE(job.journal.has_value());
        return carry_out_project_rename(job, log, BackupLogForm::full_path);
    }

    // The folder goes aside (its descriptor stays the run's), a copy of it outside takes its
    // place through a link.
    void swap_for_link_out(const std::string& folder) const {
        const std::string copy = join_path(outside, base_name(folder));
        fs::copy(folder, copy, fs::copy_options::recursive);
        fs::rename(folder, folder + ".vorher");
        fs::create_directory_symlink(copy, folder);
    }
};

TEST_F(SwapFixture, FolderSwappedForALinkOutAfterTheRunOpenedItIsNeverWrittenThrough) {
    const std::string store = root + "/ablage";
    struct Case {
        const char* name;
        std::string folder;        // swapped at the first rename
        std::string renamed_away;  // a file the run renames, in the folder set aside
    };
    const Case cases[] = {
        {"point-cloud folder", pointcloud, "1.lsd"},
        {"Previews", pointcloud + "/Previews", "1.png"},
        {"the LSDX's folder, which its link in the point-cloud folder leads to", store, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "haupt");
        fs::remove_all(outside);
        write_file(decoy, decoy_bytes);
        make_project(dir / "haupt", "P", with_scans(3));
        make_folder(store);
        fs::rename(pointcloud + "/P.lsdx", store + "/P.lsdx");
        fs::create_symlink("../ablage/P.lsdx", pointcloud + "/P.lsdx");
        const std::string lsdx_before = read_file(store + "/P.lsdx");

        Lines outside_after_swap;
        bool swapped = false;
        platform_seam::arm({}, nullptr, [&](const platform_seam::RecordedCall& call) {
            if (!swapped && is_first_rename_to_temporary(call)) {
                swapped = true;
                swap_for_link_out(c.folder);
                outside_after_swap = tree_snapshot(outside);
            }
        });
        const ProjectRenameResult result = rename_project();
        platform_seam::disarm();

        ASSERT_TRUE(swapped);
        EXPECT_TRUE(result.succeeded()) << result.message;
        // Nothing outside changed after the swap: no rename, save, backup or sync went there.
        EXPECT_EQ(tree_snapshot(outside), outside_after_swap);
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        // The run finished in the folders it had opened.
        const std::string aside = c.folder + ".vorher";
        if (c.renamed_away.empty()) {
            EXPECT_NE(read_file(aside + "/P.lsdx"), lsdx_before);
        } else {
            EXPECT_FALSE(fs::exists(aside + "/" + c.renamed_away));
        }
    }
}

TEST_F(SwapFixture, LinkPlantedAtAnOwnNameMidRunIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool
            at_journal_rename;  // planted when the journal takes its name, else at the first rename
        // The entry planted, from the first temporary name's path.
        std::string (*entry)(const std::string& root, const std::string& first_temporary);
        RunEnd outcome;
        bool history_kept;
    };
    const Case cases[] = {
        {"temporary name of the second scan", false,
         [](const std::string&, const std::string& first) {
             const std::size_t temp = first.find("_temp_");
             return parent_folder(first) + "/2.lsd" + first.substr(temp);
         },
         RunEnd::rolled_back, true},
        {"journal name", true,
         [](const std::string& root, const std::string&) {
             return root + "/.trelvane-lauf.journal";
         },
         RunEnd::refused, true},
        {"history name", false,
         [](const std::string& root, const std::string&) { return run_history_path(root); },
         RunEnd::done, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "haupt");
        make_project(dir / "haupt", "P", with_scans(3));
        const Lines scans_before = testing::scans_and_lsdx(root);
        const Lines outside_before = tree_snapshot(outside);
        std::string planted;
        platform_seam::arm({}, nullptr, [&](const platform_seam::RecordedCall& call) {
            const bool at_journal =
                call.call == Call::rename && call.path.ends_with(".trelvane-lauf.journal");
            if (planted.empty() &&
                (c.at_journal_rename ? at_journal : is_first_rename_to_temporary(call))) {
                planted = c.entry(root, call.path);
                fs::create_symlink(decoy, planted);
            }
        });
        const ProjectRenameResult result = rename_project();
        platform_seam::disarm();

        ASSERT_FALSE(planted.empty());
        EXPECT_EQ(result.end, c.outcome) << result.message;
        EXPECT_EQ(result.commit.history_kept, c.history_kept) << result.message;
        EXPECT_EQ(read_file(decoy), decoy_bytes);
        EXPECT_EQ(tree_snapshot(outside), outside_before);
        if (c.outcome != RunEnd::done) {
            EXPECT_TRUE(fs::is_symlink(planted));
            fs::remove(planted);
            EXPECT_EQ(testing::scans_and_lsdx(root), scans_before);
        }
    }
}

TEST_F(SwapFixture, ProjectLogPlantedAsALinkDuringAnEarlierProjectOfTheBatchRefusesThatProject) {
    make_project(dir / "haupt", "Q", with_scans(2));
    const std::string link = dir / "haupt/Q/renamer.log";
    const BatchSearch search = search_batch_projects(dir / "haupt", {});
    ASSERT_EQ(search.projects.size(), 2u);
    bool planted = false;
    platform_seam::arm({}, nullptr, [&](const platform_seam::RecordedCall& call) {
        if (!planted && is_first_rename_to_temporary(call) &&
            call.path.find("/P/") != std::string::npos) {
            planted = true;
            fs::remove(link);
            fs::create_symlink(decoy, link);
        }
    });
    const BatchRunResult result = run_batch(dir / "haupt", search.projects, {}, {});
    platform_seam::disarm();

    ASSERT_TRUE(planted);
    EXPECT_EQ(result.succeeded, 1u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(read_file(decoy), decoy_bytes);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(pointcloud_of(dir / "haupt/Q") + "/1.lsd"));
    EXPECT_FALSE(fs::exists(pointcloud + "/1.lsd"));
}

}  // namespace
}  // namespace trelvane
