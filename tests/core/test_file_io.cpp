/*
 * Works on real files in a TempDir of its own for each test and compares content and folder
 * listings after every operation. Disks that lack a feature are imitated by errno values written
 * into platform_seam::refusals(), with a ScopedSeam held for as long as they are set. The
 * functions ending in _at take an OpenFolder and bare names, while read_whole_file and
 * write_file_atomically take whole paths. Listing the folder after an operation is how the tests
 * notice a temporary file, probe or half-made target left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/no_replace_rename.h"
#include "project/open_folder.h"
#include "project/platform_seam.h"
#include "project/rename_way.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::read_file;
using testing::ScopedSeam;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

// Turns the outcome into text, so one comparison covers both cases: the message of a thrown Error,
// or "no error". An exception of another type passes through and fails the test.
template <typename Operation>
std::string error_of(const Operation& operation) {
    try {
        operation();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FileIo, ReadWholeFileReadsBytesAndNamesTheFileOnFailure) {
    TempDir dir;
    // The length is given because the text holds a NUL: a, NUL, b, CR, LF and 0xFF make 6 bytes,
    // and without the 6 the string would end after "a".
    const std::string bytes("a\0b\r\n\xFF", 6);
    write_file(dir / "f", bytes);
    EXPECT_EQ(read_whole_file(dir / "f"), bytes);
    // An empty file is a valid result, not a failed read.
    write_file(dir / "empty", "");
    EXPECT_EQ(read_whole_file(dir / "empty"), "");
    try {
        read_whole_file(dir / "missing");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei kann nicht gelesen werden: " + (dir / "missing") +
                                             " (Datei oder Verzeichnis nicht gefunden)");
    }
}

TEST(FileIo, AtomicWriteCreatesNewFilesWithUsualPermissions) {
    TempDir dir;
    // The umask belongs to the whole process, so it is fixed for this one write and put back right
    // after. With 022 masked out, a file asked for with 0666 comes out as 0644.
    const mode_t mask = umask(022);
    write_file_atomically(dir / "new", "bytes");
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat((dir / "new").c_str(), &info), 0);
    // The mask 07777 drops the file type from st_mode but keeps the setuid, setgid and sticky
    // bits, so a stray one of those would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(dir / "new"), "bytes");
    // The target as the sole entry shows that the temporary file was renamed away and not left
    // beside it.
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"new"});
}

TEST(FileIo, AtomicWriteRefusesAFolder) {
    TempDir dir;
    make_folder(dir / "taken");
    EXPECT_THROW(write_file_atomically(dir / "taken", "x"), Error);
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(FileIo, CopyNeverReplacesATarget) {
    TempDir dir;
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    const OpenFolder folder = open_folder(dir.path());
    // A taken target is an ordinary answer, false, and not an Error; callers have to look at the
    // result.
    EXPECT_FALSE(copy_file_if_free_at(folder, "a", folder, "b"));
    EXPECT_EQ(read_file(dir / "b"), "old");
    EXPECT_TRUE(copy_file_if_free_at(folder, "a", folder, "c"));
    EXPECT_EQ(read_file(dir / "c"), "new");
}

// Each way of the no-replace rename, reached on a local disk through the platform seam the
// way a FUSE disk (flag refused) or exFAT and shares (links refused too) force it.
TEST(FileIo, RenameNeverReplacesInEveryWay) {
    struct Case {
        const char* name;
        // The errno the call is to be refused with; 0 lets the call through to the real disk.
        int flag_refusal;
        int link_refusal;
        RenameWay way;
    } const cases[] = {
        {"renameat2", 0, 0, RenameWay::noreplace_flag},
        {"link", EINVAL, 0, RenameWay::hard_link},
        {"link after ENOSYS", ENOSYS, 0, RenameWay::hard_link},
        {"placeholder", EINVAL, EPERM, RenameWay::placeholder},
        {"placeholder after EIO", EOPNOTSUPP, EIO, RenameWay::placeholder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedSeam seam;
        // Set before the folder is opened, so that the first rename in it already meets these
        // refusals.
        platform_seam::refusals().noreplace_flag = c.flag_refusal;
        platform_seam::refusals().hard_link = c.link_refusal;
        TempDir dir;
        write_file(dir / "a", "A");
        write_file(dir / "b", "B");
        make_folder(dir / "f/inner");
        make_folder(dir / "g");
        const OpenFolder folder = open_folder(dir.path());
        // Builds the operation error_of runs later. The inner lambda copies from and to, since
        // they are parameters of the outer one and gone when it is called.
        const auto rename = [&folder](const char* from, const char* to) {
            return [&folder, from, to] { rename_no_replace_at(folder, from, folder, to); };
        };
        EXPECT_EQ(error_of(rename("a", "b")), "Datei kann nicht umbenannt werden: " + (dir / "a") +
                                                  " → " + (dir / "b") +
                                                  " (Datei existiert bereits)");
        // The folder g is empty on purpose: a plain rename() would replace an empty folder
        // silently, so an error here shows that folders are protected as well as files.
        EXPECT_NE(error_of(rename("f", "g")), "no error");
        EXPECT_NE(error_of(rename("missing", "x")), "no error");
        EXPECT_EQ(read_file(dir / "a"), "A");
        EXPECT_EQ(read_file(dir / "b"), "B");
        EXPECT_EQ(sorted_entries(dir / "f"), std::vector<std::string>{"inner"});
        // Asked after three failed renames: a taken or missing name must not count as the disk
        // refusing the way, or the folder would have stepped down further than c.way.
        EXPECT_EQ(rename_way_of(folder), c.way);

        rename_no_replace_at(folder, "a", folder, "c");
        // A folder cannot be hard-linked, so under RenameWay::hard_link this move has to succeed
        // without a link of f.
        rename_no_replace_at(folder, "f", folder, "h");
        // The probe of the way left nothing behind.
        EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{"b", "c", "g", "h"}));
        EXPECT_EQ(read_file(dir / "c"), "A");
        EXPECT_EQ(sorted_entries(dir / "h"), std::vector<std::string>{"inner"});
    }
}

// A folder probed before the disk changed its answers steps down at the first refusal, before
// anything moved, and keeps the new way.
TEST(FileIo, RenameStepsDownWhereAKnownWayIsRefused) {
    const ScopedSeam seam;
    TempDir dir;
    write_file(dir / "a", "A");
    const OpenFolder folder = open_folder(dir.path());
    // Asking fixes the way while nothing is refused yet. The refusals below would otherwise be met
    // by the first probe, and no step down would be tested.
    ASSERT_EQ(rename_way_of(folder), RenameWay::noreplace_flag);
    platform_seam::refusals().noreplace_flag = EINVAL;
    // With links refused too, the one rename has to pass two ways, from noreplace_flag over
    // hard_link to placeholder.
    platform_seam::refusals().hard_link = EPERM;
    rename_no_replace_at(folder, "a", folder, "b");
    EXPECT_EQ(read_file(dir / "b"), "A");
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"b"});
    EXPECT_EQ(rename_way_of(folder), RenameWay::placeholder);
}

// FAT, exFAT and shares refuse mode and times; the copy keeps its content. Other failures
// still fail it.
TEST(FileIo, CopiesKeepTheirContentWhereMetadataIsRefused) {
    for (const int refusal : {ENOSYS, EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        const ScopedSeam seam;
        platform_seam::refusals().metadata = refusal;
        TempDir dir;
        write_file(dir / "a", "content");
        const OpenFolder folder = open_folder(dir.path());
        EXPECT_TRUE(copy_file_if_free_at(folder, "a", folder, "backup"));
        copy_file_to_temporary_at(folder, "a", folder, ".tmp", dir / "copy");
        // Comes after both copies, which need the old content. It also shows that an existing file
        // can be replaced where its mode and times cannot be carried over.
        write_file_atomically(dir / "a", "new");
        EXPECT_EQ(read_file(dir / "backup"), "content");
        EXPECT_EQ(read_file(dir / ".tmp"), "content");
        EXPECT_EQ(read_file(dir / "a"), "new");
    }
    const ScopedSeam seam;
    // EIO is a real disk failure and not one of the three tolerated refusals, so the same copy now
    // has to throw.
    platform_seam::refusals().metadata = EIO;
    TempDir dir;
    write_file(dir / "a", "content");
    const OpenFolder folder = open_folder(dir.path());
    EXPECT_NE(error_of([&folder] { copy_file_if_free_at(folder, "a", folder, "backup"); }),
              "no error");
    // The failed copy took its unfinished target away again; a "backup" left here could pass for a
    // complete one.
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"a"});
}

TEST(FileIo, SameFileContentComparesBytes) {
    TempDir dir;
    write_file(dir / "a", "same");
    write_file(dir / "b", "same");
    // Same length as "same" and different in the last byte, so comparing sizes or the first bytes
    // is not enough.
    write_file(dir / "c", "sama");
    // Starts with all of "same": a comparison that stops at the end of the shorter file would call
    // the two equal.
    write_file(dir / "d", "same and more");
    const OpenFolder folder = open_folder(dir.path());
    EXPECT_TRUE(same_content_at(folder, "a", dir / "b"));
    EXPECT_FALSE(same_content_at(folder, "a", dir / "c"));
    EXPECT_FALSE(same_content_at(folder, "a", dir / "d"));
    // A missing file on either side means "not the same" and raises no error.
    EXPECT_FALSE(same_content_at(folder, "a", dir / "missing"));
    EXPECT_FALSE(same_content_at(folder, "missing", dir / "a"));
}

// Names with characters the disk refuses are found by a probe, one per set of characters;
// plain names cost no probe, and a folder that refuses every file refuses no name here.
TEST(FileIo, RefusedNamesAreFoundBeforeAnyChange) {
    const ScopedSeam seam;
    TempDir dir;
    // The second name is split into two literals because a \x escape takes every hex digit that
    // follows: written in one piece, the e of "e_01" would be read as part of \x9F.
    const std::vector<std::string> names = {"Halle_01.lsd",
                                            "Stra\xC3\x9F"
                                            "e_01.lsd",
                                            "a:b.lsd"};
    EXPECT_FALSE(probe_new_names(dir.path(), names).refused);
    platform_seam::refusals().special_names = EINVAL;
    const NamesProbed probed = probe_new_names(dir.path(), names);
    ASSERT_TRUE(probed.refused);
    // The plain names[0] passes, so the report holds names[1], with the errno the disk gave.
    EXPECT_EQ(probed.refused->name, names[1]);
    EXPECT_EQ(probed.refused->err, EINVAL);
    EXPECT_TRUE(probed.left.empty());
    // The refusal is still in force here; these names pass because they hold no special character.
    EXPECT_FALSE(probe_new_names(dir.path(), {"Halle_01.lsd", "Halle_02.lsd"}).refused);
    EXPECT_TRUE(sorted_entries(dir.path()).empty());
}

}  // namespace
}  // namespace trelvane
