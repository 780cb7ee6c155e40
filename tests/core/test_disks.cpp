// The runs on real mounts of the disks survey teams use (FUSE drivers for exFAT, FAT32, NTFS,
// a pass-through mount, and SFTP and SMB shares of loopback servers): the same trees as on the
// local disk after rename, batch, merge and undo, and a kill at every half-step of the disk's
// fallback rename recovered both ways.

#include <gtest/gtest.h>

#include <chrono>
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
#include "tests/support/fuse_disk.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::DiskKind;
using testing::FuseDisk;
using testing::TempDir;

class OnDisk : public ::testing::TestWithParam<DiskKind> {
  protected:
    void SetUp() override {
        if (GetParam() == DiskKind::fat32) {
            // Debian's only FAT driver for FUSE (fusefat 0.1a) damages a folder whose file was
            // renamed while open (its later size updates land in another entry), and refuses a
            // write at the end of a reopened file inside its first cluster: the journal's
            // appends fail, so a merge stops with a clear error, but no run can be compared.
            GTEST_SKIP() << "fusefat refuses appends to a reopened small file (EPERM)";
        }
        disk_.emplace(GetParam(), work_.path());
        if (!disk_->mounted()) {
            GTEST_SKIP() << disk_->skip_reason();
        }
    }
    void TearDown() override { disk_.reset(); }
    const std::string& place() const { return disk_->place(); }

  private:
    testing::ScopedSeam seam_;
    TempDir work_;
    std::optional<FuseDisk> disk_;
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
    EXPECT_GT(testing::expect_every_kill_recovered(place()), 10);
}

// syncfs never reaches a FUSE driver: every copy a merge makes there is synced on its own before
// it takes its name, and on the local disk none is (syncfs covers them together).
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
    EXPECT_EQ(synced_copies(place()), 4U);  // two scans, each with its preview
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

INSTANTIATE_TEST_SUITE_P(Disks, OnDisk,
                         ::testing::Values(DiskKind::exfat, DiskKind::fat32, DiskKind::ntfs,
                                           DiskKind::bindfs, DiskKind::sftp, DiskKind::smb),
                         [](const ::testing::TestParamInfo<DiskKind>& info) {
                             return std::string(testing::disk_kind_name(info.param));
                         });

}  // namespace
}  // namespace trelvane
