/*
 * Checks that a save and a backup on a full disk throw Error and leave the folder as it was. The
 * fixture mounts a tmpfs for each test and puts an old file on it. The tests use up the remaining
 * space before calling the code under test, then compare the exact folder listing, so a leftover
 * temporary file would fail them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "tests/support/by_path.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

constexpr const char* stamp = "20260114_090503";

// A small file system of its own, filled up on request, so that "disk full" is real. Mounting
// needs root; elsewhere the tests are skipped.
struct DiskFull : ::testing::Test {
    TempDir dir;
    const std::string disk = dir / "disk";
    const std::string lsdx = disk + "/p.lsdx";
    const std::string old_content = "<LSDX version=\"4.0\"><Elements /></LSDX>";
    // Googletest runs TearDown even after SetUp skipped, so this keeps it from unmounting what was
    // never mounted.
    bool mounted = false;

    void SetUp() override {
        TRELVANE_SKIP_UNLESS_ROOT("mount a small file system");
        make_folder(disk);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a small file system here (errno " << errno << ")";
        }
        mounted = true;
        // Written after the mount, which would otherwise hide it.
        write_file(lsdx, old_content);
    }

    void TearDown() override {
        if (mounted) {
            umount(disk.c_str());
        }
    }

    // Takes every free block of the file system.
    void fill_disk() {
        const int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Ends at the first write that takes nothing; a short write only goes round again. The
        // file stays, so its blocks remain taken.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
};

TEST_F(DiskFull, FailedSaveNamesTheFileAndLeavesTheOldOne) {
    fill_disk();
    LsdxDocument document{XmlElement("LSDX")};
    document.root.text = std::string(100000, 'a');

    try {
        write_lsdx_file(document, lsdx);
        FAIL() << "the save went through on a full disk";
    } catch (const Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(lsdx), std::string::npos) << message;
        EXPECT_NE(message.find("Kein Speicherplatz"), std::string::npos) << message;
    }
    EXPECT_EQ(read_file(lsdx), old_content);
    EXPECT_EQ(sorted_entries(disk), (std::vector<std::string>{"filler", "p.lsdx"}));
}

TEST_F(DiskFull, FailedBackupLeavesNoPartialCopy) {
    // Must come before the filling: with 4 KiB pages, 60000 bytes take 15 of the 64, and the
    // backup then finds no room for as many again.
    write_file(lsdx, std::string(60000, 'a'));
    fill_disk();

    EXPECT_THROW(testing::make_lsdx_backup_by_path(lsdx, stamp), Error);
    EXPECT_EQ(sorted_entries(disk), (std::vector<std::string>{"filler", "p.lsdx"}));
}

}  // namespace
}  // namespace trelvane
