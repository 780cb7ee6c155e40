#include "project/file_stat.h"

#include <sys/stat.h>

#include <cerrno>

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

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode)};
}

}  // namespace trelvane
