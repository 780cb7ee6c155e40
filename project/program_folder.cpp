#include "project/program_folder.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "project/errors.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr const char* self_link = "/proc/self/exe";

std::string executable_path() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(self_link, buffer.data(), buffer.size());
        if (length < 0) {
            throw_file_error("Programmordner kann nicht bestimmt werden", self_link, errno);
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        // The path may have been cut off: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string program_folder() {
    const std::string exe = executable_path();
    if (exe.find('/') == std::string::npos) {
        throw Error(std::string("Programmordner kann nicht bestimmt werden: ") + self_link);
    }
    return parent_folder(exe);
}

}  // namespace trelvane
