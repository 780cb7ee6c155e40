/*
 * Checks, on real files in a temporary folder, that a backup of an LSDX gets a name made from the
 * LSDX's name and a stamp, keeps bytes, mode and times, and leaves nothing behind when it fails.
 * The fixture opens the folder once and makes each backup through that handle with one fixed
 * stamp, so repeated backups in a test compete for the same name. The tests then look at the
 * folder as well as at the returned name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/open_folder.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

constexpr const char* stamp = "20260114_090503";

// The backup of the LSDX "p.lsdx", made by names in its opened folder as runs make it.
struct Backup : ::testing::Test {
    TempDir dir;
    const std::string lsdx = dir / "p.lsdx";
    const std::string first_name = std::string("p.lsdx.backup_") + stamp;
    const std::string first = dir / first_name;
    const OpenFolder folder = open_folder(dir.path());

    // from_name picks the file to read, while the backup is named after p.lsdx whatever is read.
    // The result is the bare name, without the folder.
    std::string backup(const std::string& from_name = "p.lsdx") const {
        return make_lsdx_backup_at(folder, from_name, folder, "p.lsdx", stamp);
    }
};

TEST_F(Backup, PathDependsOnlyOnLsdxPathAndStamp) {
    EXPECT_EQ(lsdx_backup_path("/a/b/p.lsdx", stamp), "/a/b/p.lsdx.backup_20260114_090503");
}

TEST_F(Backup, CopyKeepsContentModeAndTimes) {
    write_file(lsdx, "<LSDX />");
    ASSERT_EQ(chmod(lsdx.c_str(), 0604), 0);
    const struct timespec times[2] = {{1000000000, 250}, {1100000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, lsdx.c_str(), times, 0), 0);

    EXPECT_EQ(backup(), first_name);
    // Checked before reading the copy, which moves its access time.
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(read_file(first), "<LSDX />");
}

// An LSDX that is a link is read where it leads, never through the link itself.
TEST_F(Backup, ReadsWhereALinkLeads) {
    write_file(dir / "real.lsdx", "<LSDX />");
    ASSERT_EQ(symlink("real.lsdx", lsdx.c_str()), 0);
    // The link itself is refused, so the caller has to pass the name it leads to; the second call
    // still names its backup after the link.
    EXPECT_THROW(backup(), Error);
    backup("real.lsdx");
    struct stat info {};
    ASSERT_EQ(lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(first), "<LSDX />");
}

TEST_F(Backup, TakenNamesAreNeverReplaced) {
    write_file(lsdx, "one");
    EXPECT_EQ(backup(), first_name);
    write_file(lsdx, "two");
    EXPECT_EQ(backup(), first_name + "_2");
    write_file(lsdx, "three");
    EXPECT_EQ(backup(), first_name + "_3");
    EXPECT_EQ(read_file(first), "one");
    EXPECT_EQ(read_file(first + "_2"), "two");
    EXPECT_EQ(read_file(first + "_3"), "three");
}

TEST_F(Backup, FailuresThrowAndLeaveNothing) {
    // No p.lsdx exists yet, so the missing source fails here; this part needs no root.
    EXPECT_THROW(backup(), Error);
    write_file(lsdx, "<LSDX />");
    TRELVANE_SKIP_UNLESS_ROOT("make the folder immutable");
    testing::set_immutable(dir.path(), true);
    try {
        backup();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei kann nicht kopiert werden: " + lsdx + " → " +
                                             first + " (Vorgang nicht erlaubt)");
    }
    // An immutable folder gives up no entries, even to root, so the flag has to go before the
    // folder can be cleaned up.
    testing::set_immutable(dir.path(), false);
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"p.lsdx"});
}

}  // namespace
}  // namespace trelvane
