// The runs on real mounts of the disks survey teams use (FUSE drivers for exFAT, NTFS, a
// pass-through mount, and SFTP and SMB shares of loopback servers; the kernel's FAT and exFAT
// drivers, where this kernel has none inside a VM): the same trees as on the
// local disk after rename, batch, merge and undo, and a kill at every half-step of the disk's
// fallback rename recovered both ways.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/platform_seam.h"
#include "tests/support/cli_run.h"
#include "tests/support/disk_scenarios.h"
#include "tests/support/mounted_disk.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::DiskKind;
using testing::MountedDisk;
using testing::TempDir;

class OnDisk : public ::testing::TestWithParam<DiskKind> {
  protected:
    void SetUp() override {
        disk_.emplace(GetParam(), work_.path());
        if (!disk_->mounted()) {
            // Where the disk was made to be there (the VM), a disk that did not mount fails.
            if (std::getenv("TRELVANE_TEST_DISK_REQUIRED") != nullptr) {
                FAIL() << disk_->skip_reason();
            }
            GTEST_SKIP() << disk_->skip_reason();
        }
    }
    void TearDown() override { disk_.reset(); }
    const std::string& place() const { return disk_->place(); }
    bool through_kernel() const { return disk_->through_kernel(); }
    bool syncfs_reaches_disk() const { return disk_->syncfs_reaches_disk(); }

  private:
    testing::ScopedSeam seam_;
    TempDir work_;
    std::optional<MountedDisk> disk_;
};

TEST_P(OnDisk, RunsLeaveTheTreesOfTheLocalDisk) {
    const TempDir local;
    const testing::RunTrees expected = testing::trees_after_runs(local.path());
    const testing::RunTrees trees = testing::trees_after_runs(place());
    EXPECT_EQ(trees.renamed, expected.renamed);
    EXPECT_EQ(trees.rename_undone, expected.rename_undone);
    EXPECT_EQ(trees.batch, expected.batch);
    EXPECT_EQ(trees.merged, expected.merged);
    EXPECT_EQ(trees.merge_undone, expected.merge_undone);
}

TEST_P(OnDisk, EveryKillOfAFallbackRenameIsRecoveredBothWays) {
    if (through_kernel()) {
        // The kernel's drivers and SMB client rename without replacing by themselves. A driver
        // without the flag (FUSE, older kernels) falls back (to placeholders on FAT and exFAT,
        // which have no hard links): refusing the flag runs that fallback on the real disk.
        platform_seam::refusals().noreplace_flag = EINVAL;
    }
    EXPECT_GT(testing::expect_every_kill_recovered(place()), 10);
}

// syncfs never reaches a FUSE driver nor an SMB server: every copy a merge makes there is synced
// on its own before it takes its name, and on the local disk and the kernel's FAT and exFAT none
// is (syncfs covers them together).
TEST_P(OnDisk, MergeCopiesAreSyncedOneByOneWhereSyncfsStopsAtTheDriver) {
    const TempDir local;
    const auto synced_copies = [&local](const std::string& place) {
        const std::string target = testing::make_project(place, "Ziel", testing::with_scans(1));
        const std::string source =
            testing::make_project(local / "quellen", "Quelle", testing::with_scans(2));
        const std::optional<ProjectRecord> target_record = analyze_merge_target(target).record;
        const std::optional<ProjectRecord> source_record = analyze_source_project(source);
        EXPECT_TRUE(target_record && source_record);
        std::vector<platform_seam::RecordedCall> calls;
        platform_seam::arm({}, &calls);
        const MergeRunResult merged = run_merge(*target_record, {*source_record}, {});
        platform_seam::disarm();
        EXPECT_TRUE(merged.completed()) << merged.message;
        std::erase_if(calls, [](const platform_seam::RecordedCall& call) {
            return call.call != platform_seam::Call::sync_file ||
                   call.path.find(".trelvane-kopie-") == std::string::npos;
        });
        return calls.size();
    };
    EXPECT_EQ(synced_copies(local / "ziele"), 0U);
    EXPECT_EQ(synced_copies(place()),
              syncfs_reaches_disk() ? 0U : 4U);  // 2 scans + previews
}

// The project files as soon as the disk answers again: after an EIO an SMB client answers EIO
// for the whole share for a few seconds.
std::vector<std::string> files_once_answered(const std::string& folder) {
    for (int attempt = 0;; ++attempt) {
        try {
            return testing::project_files(folder);
        } catch (const std::filesystem::filesystem_error&) {
            if (attempt == 100) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// A merge source (on the local disk) with a file name the disk may refuse (exFAT, SMB: ':'):
// either the disk takes it, or the source is refused naming the file before any change. An SMB
// client that answers EIO for such a name answers EIO for the whole share for a while after.
TEST_P(OnDisk, ANameTheDiskRefusesIsToldBeforeAnyChange) {
    const TempDir local;
    const std::string target = testing::make_project(place(), "Ziel", testing::with_scans(2));
    const std::string source =
        testing::make_project(local.path(), "Quelle", testing::with_scans(1));
    testing::write_file(testing::pointcloud_of(source) + "/x:y.lsd", "lsd");
    const std::vector<std::string> before = testing::project_files(target);
    const testing::CliRun merged = testing::run_cli({"merge", "--yes", target, source});
    if (merged.status == 0) {
        EXPECT_TRUE(testing::exists(testing::pointcloud_of(target) + "/x:y.lsd"));
        return;
    }
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE(
        (merged.out + merged.err)
            .find("Name vom Datenträger abgelehnt: " + testing::pointcloud_of(target) + "/x:y.lsd"),
        std::string::npos)
        << merged.out << merged.err;
    EXPECT_EQ(files_once_answered(target), before);
}

// FAT, exFAT and shares of Windows-like servers find names whatever their case: a file already
// under a new name in another case (left by hand or by another tool) holds that name there.
// Either the disk keeps both, or the run is refused before any change, naming both.
TEST_P(OnDisk, ANewNameTakenInAnotherCaseIsRefusedBeforeAnyChange) {
    const std::string root = testing::make_project(place(), "Halle", testing::with_scans(2));
    const std::string pointcloud = testing::pointcloud_of(root);
    testing::write_file(pointcloud + "/HALLE_01.lsd", "fremd");
    const std::vector<std::string> before = testing::project_files(root);
    const testing::CliRun renamed = testing::run_cli({"rename", "--yes", root});
    EXPECT_EQ(testing::read_file(pointcloud + "/HALLE_01.lsd"), "fremd");
    if (renamed.status == 0) {
        EXPECT_EQ(testing::read_file(pointcloud + "/Halle_01.lsd"), "lsd 1");
        return;
    }
    EXPECT_EQ(renamed.status, 1);
    EXPECT_NE(renamed.err.find("Halle_01.lsd existiert bereits als HALLE_01.lsd\nNichts wurde "
                               "geändert."),
              std::string::npos)
        << renamed.out << renamed.err;
    EXPECT_EQ(testing::project_files(root), before);
    for (const auto& entry : std::filesystem::directory_iterator(pointcloud)) {
        EXPECT_EQ(entry.path().filename().string().find(".backup_"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, OnDisk,
                         ::testing::Values(DiskKind::exfat, DiskKind::exfat_kernel, DiskKind::fat32,
                                           DiskKind::ntfs, DiskKind::bindfs, DiskKind::sftp,
                                           DiskKind::smb),
                         [](const ::testing::TestParamInfo<DiskKind>& info) {
                             return std::string(testing::disk_kind_name(info.param));
                         });

}  // namespace
}  // namespace trelvane
