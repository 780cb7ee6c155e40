/*
 * Reads the program's source files line by line and fails if one outside the platform part
 * contains a system call of the file layer. One regular expression decides what counts as a call.
 * Since an expression that matched nothing would let that test pass, a second test runs the same
 * expression on sample lines with known answers. The source tree comes from the environment
 * variable TRELVANE_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trelvane {
namespace {

namespace fs = std::filesystem;

// The files of the platform part: every system call of the file layer stands in one of them,
// so that a port or a file-system fallback has one place to change.
const std::set<std::string> platform_files = {
    "project/file_io.cpp",     "project/file_stat.cpp",    "project/no_replace_rename.cpp",
    "project/open_folder.cpp", "project/folder_files.cpp", "project/folder_rename.cpp",
    "project/held_names.cpp",
};

// Folders that are no part of the program (tests and benchmarks make their own trees).
const std::set<std::string> outside_program = {"tests", "bench", "fuzz", "build"};

// Only these two endings are read, and the comparison is case-sensitive.
bool is_program_source(const fs::path& file) {
    return file.extension() == ".cpp" || file.extension() == ".h";
}

// The calls of the file layer: qualified (::open), or bare where no method of ours bears the
// name (a RunLog::open or log.open is no call).
const std::regex& file_layer_call() {
    // Built once and kept, as compiling the expression is slow and it is used for every line. The
    // first part takes "::name(" unless an identifier or colon stands before it, which leaves out
    // RunLog::open. The second takes bare names not preceded by ".", ":" or ">"; open, rename and
    // mkdir are missing there because they are matched only when qualified. The bracket must
    // follow the name directly, so "struct stat info" is no call.
    static const std::regex call(
        R"((^|[^A-Za-z0-9_:])::(renameat2|renameat|linkat|unlinkat|unlink|rename|link|symlink|)"
        R"(copy_file_range|fsync|fdatasync|syncfs|sync_file_range|openat2|openat|open|creat|)"
        R"(mkostemp|mkstemp|mkdtemp|mkdir|mkdirat|mknod|mknodat|rmdir|fchmod|chmod|fchown|futimens|utimensat|)"
        R"(lstat|stat|fstat|fstatat|statvfs|realpath|readlink|lseek|ftruncate|truncate|opendir|)"
        R"(fdopendir|readdir|closedir)\()"
        R"(|(^|[^A-Za-z0-9_.:>])(renameat2|renameat|linkat|unlinkat|unlink|symlink|)"
        R"(copy_file_range|fsync|fdatasync|syncfs|sync_file_range|openat2|openat|mkostemp|)"
        R"(mkstemp|mkdtemp|mkdirat|mknodat|fchmod|fchown|futimens|utimensat|lstat|stat|fstat|fstatat|)"
        R"(statvfs|realpath|readlink|lseek|ftruncate|opendir|fdopendir|readdir|closedir)\()"
        R"(|std::filesystem::(create_directory|create_directories|remove|remove_all|rename|)"
        R"(copy|copy_file|resize_file|permissions|last_write_time|create_symlink|)"
        R"(create_hard_link)\()");
    return call;
}

// "file:line: text" for each call of the file layer outside the platform part.
std::vector<std::string> calls_outside_platform_part(const fs::path& source_root) {
    std::vector<std::string> found;
    auto entry = fs::recursive_directory_iterator(source_root);
    for (; entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path relative = fs::relative(entry->path(), source_root);
        const std::string name = entry->path().filename().string();
        // Skips hidden folders, names starting with "build", and any folder holding a
        // CMakeCache.txt, whatever its name. The outside_program names count only at depth 0, so a
        // folder project/tests would still be read.
        if (entry->is_directory() && (name.starts_with(".") || name.starts_with("build") ||
                                      (entry.depth() == 0 && outside_program.contains(name)) ||
                                      fs::exists(entry->path() / "CMakeCache.txt"))) {
            // Has to be called before the loop advances the iterator, since that step would
            // otherwise enter the folder.
            entry.disable_recursion_pending();
            continue;
        }
        // The path is compared relative to the source root and with forward slashes, the form used
        // in platform_files.
        if (!entry->is_regular_file() || !is_program_source(entry->path()) ||
            platform_files.contains(relative.generic_string())) {
            continue;
        }
        std::ifstream in(entry->path());
        std::string line;
        // Counts from 1, as editors do. A line is reported once even if it holds several calls.
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, file_layer_call())) {
                found.push_back(relative.generic_string() + ":" + std::to_string(number) + ": " +
                                line);
            }
        }
    }
    return found;
}

TEST(PlatformPart, NoFileOutsideThePlatformPartMakesASystemCallOfTheFileLayer) {
    const char* const source_dir = std::getenv("TRELVANE_SOURCE_DIR");
    // Stops here because building a path from a null pointer is undefined.
    ASSERT_NE(source_dir, nullptr) << "TRELVANE_SOURCE_DIR is set by CTest";
    const fs::path source_root = source_dir;
    // A wrong root could hold no sources at all, and the search would then find nothing and pass.
    ASSERT_TRUE(fs::is_regular_file(source_root / "project" / "file_io.cpp")) << source_root;
    // Keeps the list in step with the tree: an entry whose file was renamed or removed fails here.
    for (const std::string& file : platform_files) {
        EXPECT_TRUE(fs::is_regular_file(source_root / file)) << file;
    }
    // All finds are gathered into one text, so a single failure shows the complete list.
    std::ostringstream calls;
    for (const std::string& call : calls_outside_platform_part(source_root)) {
        calls << call << '\n';
    }
    EXPECT_EQ(calls.str(), "")
        << "System calls of the file layer belong in the platform part ("
           "project/file_io.cpp, file_stat.cpp, no_replace_rename.cpp, "
           "open_folder.cpp, folder_files.cpp, folder_rename.cpp, held_names.cpp).";
}

TEST(PlatformPart, TheCheckSeesTheCallsItLooksFor) {
    const std::regex& call = file_layer_call();
    // The lines that must not match are the close cases: a method definition or declaration, a
    // call on an object, a type name, and a longer word that begins like a call.
    const struct Case {
        const char* line;
        bool call;
    } cases[] = {
        {"if (::unlink(path.c_str()) != 0) {", true},
        {"    FileDescriptor fd(::open(path.c_str(), O_RDONLY));", true},
        {"return ::stat(p, &info) == 0;", true},
        {"return lstat(path.c_str(), &info) == 0;", true},
        {"const DirHandle dir(opendir(path.c_str()));", true},
        {"::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);", true},
        {"if (::mknodat(folder.fd(), name.c_str(), S_IFREG | 0600, 0) == 0) {", true},
        {"std::filesystem::create_directories(folder, error);", true},
        {"void RunLog::open(const std::string& path) {", false},
        {"remove_file_or_errno(path);", false},
        {"    void open(const std::string& path);", false},
        {"log.open(path);", false},
        {"struct stat info {};", false},
        {"// ::unlinked names stay", false},
        {"std::filesystem::absolute(path)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Here c.call is the expected answer and call the expression. Passing a temporary string
        // is allowed because no match results that point into it are kept.
        EXPECT_EQ(std::regex_search(std::string(c.line), call), c.call);
    }
}

}  // namespace
}  // namespace trelvane
