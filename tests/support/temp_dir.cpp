/*
 * Gives tests a folder of their own and short file helpers for it. Writing, reading and setting
 * flags throw on failure, so a broken setup stops the test at once, while the destructor swallows
 * its errors.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace trelvane::testing {

TempDir::TempDir(const std::string& parent) {
    std::string pattern =
        ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / "trelvane-test-XXXXXX")
            .string();
    // mkdtemp replaces the X's in the string itself, hence the writable copy.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Tests may leave immutable entries behind when an assertion fails half-way.
    const std::string command = "chattr -R -i '" + path_ + "' 2>/dev/null";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
    std::error_code error;
    // The error_code form is used because an exception must not leave a destructor.
    fs::remove_all(path_, error);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

void write_file(const std::string& path, std::string_view bytes) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent, and there is then no folder to create.
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_folder(const std::string& path) {
    fs::create_directories(path);
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symlink, so a dangling one exists too.
    return lstat(path.c_str(), &info) == 0;
}

void set_immutable(const std::string& path, bool on) {
    // The path goes into single quotes for the shell and so must not contain one itself.
    const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("chattr failed on " + path);
    }
}

}  // namespace trelvane::testing
