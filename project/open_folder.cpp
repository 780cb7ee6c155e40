/*
 * Opens folders and keeps each as a descriptor together with the path messages call it by. A
 * relative way beneath an open folder goes to openat2 first, which bounds the lookup in the
 * kernel. Where that gives no final answer, the way is either walked one component at a time
 * without links, or opened first and then accepted by what stands above it. Failures travel
 * between the helpers as errno values, with EXDEV for a way that leads out.
 */
#include "project/open_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "project/errors.h"
#include "project/file_io_detail.h"
#include "project/paths.h"
#include "project/platform_seam.h"

namespace trelvane {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

using file_io_detail::errno_unless;

using file_io_detail::folder_identity_or_errno;

// Whether ancestor is folder itself or one of the folders above it, walking ".." from the
// descriptor: what the folder is now, whatever path led to it. 0 when it is, EXDEV when not.
int lies_beneath(int folder, const FolderIdentity& ancestor) {
    bool found = false;
    // found keeps the comparison for the folder visited last, and the callback hands the same
    // value back to the walk. A walk that fails has its own errno returned below, whatever found
    // says.
    const int err = file_io_detail::walk_up_from(folder, [&](const FolderIdentity& identity) {
        found = identity == ancestor;
        return found;
    });
    return err != 0 ? err : (found ? 0 : EXDEV);
}

// openat2 where the kernel has it; ENOSYS where it does not (or the seam says so).
int open_resolved(int parent, const std::string& relative, std::uint64_t resolve,
                  FileDescriptor& fd, int flags = folder_flags) {
    // A value set in the seam is returned in place of the system call, with fd untouched. ENOSYS
    // there sends the callers down the same fallback as a kernel without openat2.
    if (const int refused = platform_seam::refusals().openat2.load(); refused != 0) {
        return refused;
    }
    // The braces zero the whole struct, which matters because openat2 refuses a mode other than
    // zero when nothing is created.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    fd.reset(static_cast<int>(::syscall(SYS_openat2, parent, relative.c_str(), &how, sizeof how)));
    return errno_unless(fd.valid());
}

// Without openat2, no link at all: one component after the other, none followed.
int open_without_links(int parent, std::string_view relative, FileDescriptor& fd) {
    // The walk starts on a duplicate, so replacing current at each step leaves the caller's parent
    // open.
    FileDescriptor current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    while (current.valid() && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string component(relative.substr(0, slash));
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Empty and "." components stay in the same folder: "a//./b" gives "a", "", ".", "b" and
        // opens only a, then b. A way of "." alone ends with the duplicate of parent.
        if (component.empty() || component == ".") {
            continue;
        }
        // Refused even where it would stay beneath, as in "a/..", so each step can only go down
        // and no check of the folders above is needed afterwards.
        if (component == "..") {
            return EXDEV;
        }
        // The next component is opened through current before the assignment replaces it.
        // O_NOFOLLOW covers just the last component of a path, which is why each one is opened by
        // itself.
        current =
            FileDescriptor(::openat(current.get(), component.c_str(), folder_flags | O_NOFOLLOW));
    }
    if (!current.valid()) {
        return errno;
    }
    fd = std::move(current);
    return 0;
}

// Without openat2, or for an absolute link that openat2 refuses though it may lead beneath:
// opened following links, then accepted only when ancestor (the parent, or a folder above it)
// stands above what was opened.
int open_then_check(int parent, int ancestor_folder, const std::string& relative,
                    FileDescriptor& fd, int flags = folder_flags) {
    FolderIdentity ancestor;
    if (const int err = folder_identity_or_errno(ancestor_folder, ancestor); err != 0) {
        return err;
    }
    FileDescriptor opened(::openat(parent, relative.c_str(), flags));
    if (!opened.valid()) {
        return errno;
    }
    // The check runs on the opened descriptor, so changing the path afterwards cannot alter what
    // was checked. fd is set only after it passes; a folder outside never reaches the caller.
    if (const int err = lies_beneath(opened.get(), ancestor); err != 0) {
        return err;
    }
    fd = std::move(opened);
    return 0;
}

}  // namespace

// Reads fd_ and not the parameter, which has been moved from by then. A failure to tell the
// identity is no error here: identity_ just stays empty.
OpenFolder::OpenFolder(FileDescriptor fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {
    if (FolderIdentity identity;
        fd_.valid() && folder_identity_or_errno(fd_.get(), identity) == 0) {
        identity_ = identity;
    }
}

std::string OpenFolder::path_of(std::string_view name) const {
    return join_path(path_, name);
}

int open_folder_or_errno(const std::string& path, LastLink last, OpenFolder& folder) {
    // O_NOFOLLOW concerns the last component alone; links earlier in path are followed either way.
    FileDescriptor fd(
        ::open(path.c_str(), folder_flags | (last == LastLink::refuse ? O_NOFOLLOW : 0)));
    if (!fd.valid()) {
        return errno;
    }
    folder = OpenFolder(std::move(fd), path);
    platform_seam::opened_folder(path);
    return 0;
}

std::optional<OpenFolder> open_folder_if_present(const std::string& path, LastLink last) {
    OpenFolder folder;
    // ENOTDIR also comes when a component in the middle of path is a file, so that counts as
    // absent too. Other failures, such as a denied permission, must not pass for absence and
    // throw.
    if (const int err = open_folder_or_errno(path, last, folder); err == ENOENT || err == ENOTDIR) {
        return std::nullopt;
    } else if (err != 0) {
        throw_file_error("Ordner kann nicht geöffnet werden", path, err);
    }
    return folder;
}

OpenFolder open_folder(const std::string& path, LastLink last) {
    OpenFolder folder;
    if (const int err = open_folder_or_errno(path, last, folder); err != 0) {
        throw_file_error("Ordner kann nicht geöffnet werden", path, err);
    }
    return folder;
}

namespace {

// open_beneath with the flags of the opening (a folder to work in, or one to look names up in).
BeneathResult open_beneath_as(const OpenFolder& parent, std::string_view relative,
                              LinksBeneath links, int flags) {
    const std::string text(relative);
    // openat ignores its folder descriptor when given an absolute path, so a leading '/' has to be
    // turned away before the fallback could open it.
    if (text.empty() || text.front() == '/') {
        return {{}, EINVAL};
    }
    const bool no_links = links == LinksBeneath::refused;
    FileDescriptor fd;
    int err = open_resolved(parent.fd(), text,
                            RESOLVE_BENEATH | (no_links ? RESOLVE_NO_SYMLINKS : 0), fd, flags);
    // EXDEV is final when links are refused. When they are allowed it may only mean an absolute
    // link, which openat2 rejects wherever it leads, so the folder is opened and its place
    // checked. open_without_links takes no flags and uses folder_flags; the caller that passes
    // other flags allows links and does not get there.
    if (err == ENOSYS || (err == EXDEV && !no_links)) {
        err = no_links ? open_without_links(parent.fd(), text, fd)
                       : open_then_check(parent.fd(), parent.fd(), text, fd, flags);
    }
    if (err != 0) {
        return {{}, err};
    }
    OpenFolder opened(std::move(fd), parent.path_of(text));
    platform_seam::opened_folder(opened.path());
    return {std::move(opened), 0};
}

}  // namespace

BeneathResult open_beneath(const OpenFolder& parent, std::string_view relative,
                           LinksBeneath links) {
    return open_beneath_as(parent, relative, links, folder_flags);
}

BeneathResult open_beneath_to_look_up(const OpenFolder& parent, std::string_view relative) {
    // O_PATH needs no read permission on the folder itself, unlike the O_RDONLY in folder_flags.
    return open_beneath_as(parent, relative, LinksBeneath::allowed,
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
}

BeneathResult open_within(const OpenFolder& root, const OpenFolder& from,
                          std::string_view relative) {
    const std::string text(relative);
    if (text.empty() || text.front() == '/') {
        return {{}, EINVAL};
    }
    FileDescriptor fd;
    // This first try is bounded by from, the second by root. With root /p and from /p/a, a link to
    // ../b leaves from and gives EXDEV; the second try opens /p/b and accepts it because /p stands
    // above.
    int err = open_resolved(from.fd(), text, RESOLVE_BENEATH, fd);
    if (err == ENOSYS || err == EXDEV) {
        // A link leaving from may still stay in the root, as a project's Previews may.
        err = open_then_check(from.fd(), root.fd(), text, fd);
    }
    if (err != 0) {
        return {{}, err};
    }
    OpenFolder opened(std::move(fd), from.path_of(text));
    platform_seam::opened_folder(opened.path());
    return {std::move(opened), 0};
}

namespace {

// What the system names the open descriptor now.
std::optional<std::string> real_path_of_descriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error and adds no terminator. A result that fills all
    // 4096 bytes may be cut, so it counts as unknown, as does a target that is no absolute path.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/') {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

}  // namespace

std::optional<std::string> real_path_of(const OpenFolder& folder) {
    return real_path_of_descriptor(folder.fd());
}

std::optional<std::string> real_path_at(const OpenFolder& folder, std::string_view name) {
    const std::string bare(name);
    // Without O_DIRECTORY the entry may be a file as well as a folder, and O_PATH opens it without
    // permission to read it. A link whose target is missing fails here and gives none.
    const FileDescriptor fd(::openat(folder.fd(), bare.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return real_path_of_descriptor(fd.get());
}

// Both descriptors share one open file description, so listing through one moves the read position
// of the other.
OpenFolder duplicate(const OpenFolder& folder) {
    FileDescriptor fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) {
        throw_file_error("Ordner kann nicht geöffnet werden", folder.path(), errno);
    }
    return {std::move(fd), folder.path()};
}

// Asks the system again instead of using the stored identity, so a failure is thrown with its
// errno.
FolderIdentity identity_of(const OpenFolder& folder) {
    FolderIdentity identity;
    if (const int err = folder_identity_or_errno(folder.fd(), identity); err != 0) {
        throw_file_error("Ordner kann nicht geprüft werden", folder.path(), err);
    }
    return identity;
}

}  // namespace trelvane
