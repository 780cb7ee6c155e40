#include "project/file_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "project/errors.h"
#include "project/file_descriptor.h"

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

std::vector<FolderIdentity> folder_and_ancestors(const std::string& path) {
    const auto fail = [&path](int err) -> std::vector<FolderIdentity> {
        throw_file_error("Ordner kann nicht geprüft werden", path, err);
    };
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<FolderIdentity> chain;
    // Bounded all the same: a file system whose ".." never reaches a fixed point must not hang.
    constexpr std::size_t deepest = 4096;
    while (chain.size() < deepest) {
        struct stat status {};
        if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
            return fail(errno);
        }
        const FolderIdentity identity{static_cast<std::uint64_t>(status.st_dev),
                                      static_cast<std::uint64_t>(status.st_ino)};
        if (!chain.empty() && chain.back() == identity) {
            break;  // ".." of the root is the root
        }
        chain.push_back(identity);
        folder = FileDescriptor(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return chain;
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
