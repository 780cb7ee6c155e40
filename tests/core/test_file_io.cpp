#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "project/errors.h"
#include "project/file_io.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

std::string error_of(void (*operation)(const std::string&, const std::string&),
                     const std::string& from, const std::string& to) {
    try {
        operation(from, to);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FileIo, ReadWholeFileReadsBytesAndNamesTheFileOnFailure) {
    TempDir dir;
    const std::string bytes("a\0b\r\n\xFF", 6);
    write_file(dir / "f", bytes);
    EXPECT_EQ(read_whole_file(dir / "f"), bytes);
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
    const mode_t mask = umask(022);
    write_file_atomically(dir / "new", "bytes");
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat((dir / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(dir / "new"), "bytes");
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
    EXPECT_EQ(error_of(copy_file_exclusive, dir / "a", dir / "b"),
              "Datei kann nicht kopiert werden: " + (dir / "a") + " → " + (dir / "b") +
                  " (Datei existiert bereits)");
    EXPECT_FALSE(copy_file_if_free(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "b"), "old");
    copy_file_exclusive(dir / "a", dir / "c");
    EXPECT_EQ(read_file(dir / "c"), "new");
}

TEST(FileIo, RenameNeverReplaces) {
    using Rename = void (*)(const std::string&, const std::string&);
    const Rename ways[] = {rename_no_replace, detail::rename_without_noreplace_flag};
    for (const Rename rename : ways) {
        SCOPED_TRACE(rename == ways[0] ? "renameat2" : "fallback");
        TempDir dir;
        write_file(dir / "a", "A");
        write_file(dir / "b", "B");
        make_folder(dir / "f/inner");
        make_folder(dir / "g");
        EXPECT_EQ(error_of(rename, dir / "a", dir / "b"),
                  "Datei kann nicht umbenannt werden: " + (dir / "a") + " → " + (dir / "b") +
                      " (Datei existiert bereits)");
        EXPECT_NE(error_of(rename, dir / "f", dir / "g"), "no error");
        EXPECT_NE(error_of(rename, dir / "missing", dir / "x"), "no error");
        EXPECT_EQ(read_file(dir / "a"), "A");
        EXPECT_EQ(read_file(dir / "b"), "B");
        EXPECT_EQ(sorted_entries(dir / "f"), std::vector<std::string>{"inner"});

        rename(dir / "a", dir / "c");
        rename(dir / "f", dir / "h");
        EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{"b", "c", "g", "h"}));
        EXPECT_EQ(read_file(dir / "c"), "A");
        EXPECT_EQ(sorted_entries(dir / "h"), std::vector<std::string>{"inner"});
    }
}

}  // namespace
}  // namespace trelvane
