/*
 * Turns what the system tells of paths, open folders and listings into the plain values of
 * FileStatus, FolderIdentity and the like. Paths are examined through status_or_errno, on which
 * status_of, identity_of and size_and_time_of build, each with its own way of telling a failure.
 * The file_io_detail functions start from a descriptor, an open listing or a filled struct stat
 * instead, so callers that hold a folder open get the same answers. Failures come back as errno
 * values or empty optionals, except in size_and_time_of and folder_and_ancestors, which throw.
 */
#include "project/file_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "project/errors.h"
#include "project/file_descriptor.h"
#include "project/file_io_detail.h"

namespace trelvane {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Each character is read only after the one before it matched, so a short name is never read past
// its terminator. "..." and ".x" are ordinary names.
bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

namespace file_io_detail {

int read_folder_entries(DIR* dir, std::vector<std::string>& names) {
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Without this reset an older errno would be returned as a failed listing.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return errno;
        }
        if (!is_dot_or_dot_dot(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
}

int folder_identity_or_errno(int fd, FolderIdentity& identity) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return 0;
}

int walk_up_from(int folder, const std::function<bool(const FolderIdentity&)>& visit) {
    // The walk owns a duplicate, so replacing current at each step leaves the caller's descriptor
    // open.
    FileDescriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    FolderIdentity previous;
    constexpr int deepest = 4096;
    for (int depth = 0; depth < deepest; ++depth) {
        FolderIdentity identity;
        if (!current.valid()) {
            return errno;
        }
        if (const int err = folder_identity_or_errno(current.get(), identity); err != 0) {
            return err;
        }
        // The first round has no previous folder to compare with. From /a/b the walk visits b, a
        // and the root, then meets the root again and ends without visiting it twice.
        if (depth > 0 && identity == previous) {
            return 0;  // ".." of the file system's root is the root
        }
        // Stopping early and reaching the root both return 0, so visit has to record for itself
        // what it found.
        if (visit(identity)) {
            return 0;
        }
        previous = identity;
        current = FileDescriptor(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return 0;
}

FileStatus file_status_of(const struct stat& info) {
    FileStatus status;
    status.identity = {static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::uint64_t>(info.st_size), S_ISREG(info.st_mode)};
    status.size_and_time = {static_cast<std::uint64_t>(info.st_size),
                            static_cast<std::int64_t>(info.st_mtim.tv_sec),
                            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    // These two exclude each other. A link shows up only when info comes from a call that does not
    // follow links; stat would describe the link's target.
    status.folder = S_ISDIR(info.st_mode);
    status.symbolic_link = S_ISLNK(info.st_mode);
    return status;
}

}  // namespace file_io_detail

// Writes status only on success; after a failure the caller's value is as it was.
int status_or_errno(const std::string& path, FollowLinks follow, FileStatus& status) {
    struct stat info {};
    const int done =
        follow == FollowLinks::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (done != 0) {
        return errno;
    }
    status = file_io_detail::file_status_of(info);
    return 0;
}

std::optional<FileStatus> status_of(const std::string& path, FollowLinks follow) {
    FileStatus status;
    if (status_or_errno(path, follow, status) != 0) {
        return std::nullopt;
    }
    return status;
}

std::optional<FileSizeAndTime> size_and_time_of(const std::string& path) {
    FileStatus status;
    if (const int err = status_or_errno(path, FollowLinks::no, status); err != 0) {
        // ENOTDIR means that a part of the path above the entry is no folder, so nothing can stand
        // there either. Any other error, such as EACCES, leaves the question open and must not
        // pass for an absent file.
        if (err == ENOENT || err == ENOTDIR) {
            return std::nullopt;
        }
        throw_file_error("Datei kann nicht geprüft werden", path, err);
    }
    return status.size_and_time;
}

std::vector<FolderIdentity> folder_and_ancestors(const std::string& path) {
    const auto fail = [&path](int err) -> std::vector<FolderIdentity> {
        throw_file_error("Ordner kann nicht geprüft werden", path, err);
    };
    const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return fail(errno);
    }
    std::vector<FolderIdentity> chain;
    if (const int err = file_io_detail::walk_up_from(folder.get(),
                                                     [&chain](const FolderIdentity& identity) {
                                                         chain.push_back(identity);
                                                         // Never satisfied, so the walk goes on and the chain
                                                         // holds the ancestors too.
                                                         return false;
                                                     });
        err != 0) {
        return fail(err);
    }
    return chain;
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    const std::optional<FileStatus> status = status_of(path, FollowLinks::no);
    if (!status) {
        return std::nullopt;
    }
    return status->identity;
}

std::optional<std::string> real_path_of(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the deleter that calls
    // free.
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

int list_folder_or_errno(const std::string& path, std::vector<std::string>& names) {
    const DirHandle dir(::opendir(path.c_str()));
    if (!dir) {
        return errno;
    }
    return file_io_detail::read_folder_entries(dir.get(), names);
}

int read_link_or_errno(const std::string& path, std::string& target) {
    target.assign(256, '\0');
    for (;;) {
        // readlink adds no terminator and does not report a cut. Only a length below the buffer's
        // size proves the target complete: one of 300 bytes fills the first 256, then fits into
        // 512.
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return 0;
        }
        // The target may have been cut off: try again with more room.
        target.resize(target.size() * 2);
    }
}

std::optional<std::uint64_t> free_bytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out the blocks reserved for privileged users and counts in units of
    // f_frsize. Widening it first keeps the product from overflowing where the fields are
    // narrower.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace trelvane
