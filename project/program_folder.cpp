/*
 * Finds the folder of the running program by reading the link /proc/self/exe and taking the folder
 * part of its target.
 */
#include "project/program_folder.h"

#include "project/errors.h"
#include "project/file_stat.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr const char* self_link = "/proc/self/exe";

std::string executable_path() {
    std::string path;
    if (const int err = read_link_or_errno(self_link, path); err != 0) {
        throw_file_error("Programmordner kann nicht bestimmt werden", self_link, err);
    }
    return path;
}

}  // namespace

std::string program_folder() {
    const std::string exe = executable_path();
    // Without a slash parent_folder would answer ".", the current folder, so such a target is
    // refused here.
    if (exe.find('/') == std::string::npos) {
        throw Error(std::string("Programmordner kann nicht bestimmt werden: ") + self_link);
    }
    return parent_folder(exe);
}

}  // namespace trelvane
