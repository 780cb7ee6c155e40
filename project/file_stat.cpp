#include "project/file_stat.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "project/errors.h"

namespace trelvane {

std::optional<FileSizeAndTime> size_and_time_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw_file_error("Datei kann nicht geprüft werden", path, errno);
    }
    return FileSizeAndTime{static_cast<std::uint64_t>(status.st_size),
                           static_cast<std::int64_t>(status.st_mtim.tv_sec),
                           static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

namespace {

std::optional<std::string> resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

}  // namespace

bool is_link_out_of_root(const std::string& path, const std::string& root) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return false;
    }
    const std::optional<std::string> target = resolved(path);
    const std::optional<std::string> real_root = resolved(root);
    if (!target || !real_root) {
        return true;
    }
    if (*target == *real_root || *real_root == "/") {
        return false;
    }
    return !(target->size() > real_root->size() && target->starts_with(*real_root) &&
             (*target)[real_root->size()] == '/');
}

}  // namespace trelvane
