/*
 * Reads, copies, writes and syncs files through POSIX calls. Functions ending in _or_errno, and
 * most of the internal helpers, return 0 or an errno value; the others turn a failure into an
 * Error that names the path. A replacement goes through StagedFile in a fixed order: the
 * constructor fills a temporary file beside the target, sync makes it durable and closes it, and
 * commit renames it over the target. Copies run through copy_contents, which lets the kernel do
 * the work and falls back to reading and writing. Several calls ask platform_seam first, and an
 * errno value from there is treated like a failure of the call itself.
 */
#include "project/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "project/errors.h"
#include "project/file_descriptor.h"
#include "project/file_io_detail.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

constexpr const char* read_failure = "Datei kann nicht gelesen werden";
constexpr const char* write_failure = "Datei kann nicht geschrieben werden";
constexpr const char* sync_failure = "Datei kann nicht synchronisiert werden";

// Stands for "not a regular file" where errno values are passed.
constexpr int not_regular = -1;

std::string reason(int err) {
    return err == not_regular ? "keine reguläre Datei" : errno_text(err);
}

// Unlike throw_file_error this also accepts not_regular, which is no errno value and needs its own
// text.
[[noreturn]] void throw_error(const char* what, const std::string& path, int err) {
    throw Error(std::string(what) + ": " + path + " (" + reason(err) + ")");
}

// Opens a regular file for reading; O_NONBLOCK keeps a FIFO from blocking the open before it
// can be refused. Returns the descriptor, or -1 with err set.
int open_regular_for_reading(const std::string& path, struct stat& info, int& err, int flags = 0) {
    // The descriptor is owned here until release, so every refusal below closes it. err is set
    // before that close can change errno.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    // The test runs on the opened descriptor and not on the path, so the file examined is the one
    // that will be read.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        err = errno;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        err = S_ISDIR(info.st_mode) ? EISDIR : not_regular;
        return -1;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

// link is the entry being followed, shown_path the path the caller asked for; the message names
// the latter.
std::string read_link(const std::string& link, const std::string& shown_path) {
    std::string target;
    if (const int err = read_link_or_errno(link, target); err != 0) {
        throw_file_error(write_failure, shown_path, err);
    }
    return target;
}

// The entry a write through path must replace: path itself, or the end of its link chain.
std::string final_link_target(const std::string& path) {
    std::string current = path;
    // The limit ends a circle of links: a pointing to b and b back to a runs out of hops and is
    // reported as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing entry is a valid end: the path is new, or a link names a file that does
            // not exist yet, and the write will create it there.
            if (errno == ENOENT) {
                return current;
            }
            throw_file_error(write_failure, path, errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target = read_link(current, path);
        // A relative target counts from the folder of the link, not from the working directory:
        // /a/x pointing to ../b/y becomes /a/../b/y.
        current =
            (!target.empty() && target[0] == '/') ? target : parent_folder(current) + "/" + target;
    }
    throw_file_error(write_failure, path, ELOOP);
}

mode_t mode_for_new_file() {
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // result is 0644. mkostemp creates files with 0600, so a new file needs this mode set
    // explicitly.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temp name in the target's folder, short enough for any target name.
std::string temp_template(const std::string& target) {
    // The temporary file must share the target's folder: rename replaces a file in one step only
    // within one file system.
    return parent_folder(target) + "/" + save_temp_template(base_name(target));
}

// Returns 0 or an errno value.
int sync_opened(const std::string& path, int flags) {
    // O_DIRECTORY decides which seam call is announced, so folder syncs and file syncs can be told
    // apart there.
    const bool folder = (flags & O_DIRECTORY) != 0;
    if (const int err = platform_seam::before(
            folder ? platform_seam::Call::sync_folder : platform_seam::Call::sync_file, path);
        err != 0) {
        return err;
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    int err = fd.valid() && ::fsync(fd.get()) == 0 ? 0 : errno;
    // The close error counts only when nothing failed earlier, so the first cause is the one
    // returned.
    if (const int close_err = fd.close(); err == 0) {
        err = close_err;
    }
    return err;
}

// Mode, owner and times are kept where the disk keeps them. FAT, exFAT and shares refuse some
// (ENOSYS, EPERM, ENOTSUP, which is EOPNOTSUPP here); the file keeps its content all the same.
// Returns 0 or the errno of a real failure.
int metadata_result(int err) {
    return err == ENOSYS || err == EPERM || err == EOPNOTSUPP ? 0 : err;
}

// Runs one metadata call, or skips it when the seam holds a refusal. Both results pass through the
// same filter: EPERM becomes 0, EIO stays EIO.
template <typename Call>
int metadata_call(const Call& call) {
    const int refused = platform_seam::refusals().metadata.load();
    return metadata_result(refused != 0 ? refused : (call() == 0 ? 0 : errno));
}

int set_mode(int fd, mode_t mode) {
    return metadata_call([&] { return ::fchmod(fd, mode); });
}

// The source's permission bits and access and modification times.
int set_mode_and_times(int fd, const struct stat& source) {
    // The mask drops the file type bits of st_mode and keeps the permission, set-ID and sticky
    // bits.
    if (const int err = set_mode(fd, source.st_mode & 07777); err != 0) {
        return err;
    }
    // futimens expects the access time first and the modification time second.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return metadata_call([&] { return ::futimens(fd, times); });
}

// bytes is the size of the latest piece, not a running total. A null pointer and an empty function
// both mean that nobody listens.
void report(const CopyProgress* on_progress, std::uint64_t bytes) {
    if (on_progress != nullptr && *on_progress) {
        (*on_progress)(bytes);
    }
}

// Returns 0 or an errno value.
int copy_by_reading(int from, int to, const CopyProgress* on_progress) {
    constexpr std::size_t buffer_size = std::size_t{1} << 20;
    // The buffer is 1 MiB, which is large for a stack, and unique_ptr frees it even if the
    // progress callback throws.
    const std::unique_ptr<char[]> buffer(new char[buffer_size]);
    while (true) {
        const ssize_t got = ::read(from, buffer.get(), buffer_size);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // The whole piece is written before the next read, so progress is reported only for bytes
        // already handed to the target.
        const int err = write_all(to, {buffer.get(), static_cast<std::size_t>(got)});
        if (err != 0) {
            return err;
        }
        report(on_progress, static_cast<std::uint64_t>(got));
    }
}

// Returns 0 or an errno value. Both descriptors use their file offsets, so the fallback goes
// on where copy_file_range stopped. The kernel turns copy_file_range into a shared-extent or
// server-side copy where the file system can; the steps are small enough for a moving progress.
int copy_contents(int from, int to, const CopyProgress* on_progress = nullptr) {
    constexpr std::size_t step = std::size_t{16} << 20;
    while (true) {
        // The null offsets make the call use and advance both file offsets. It may copy less than
        // a step, so the loop goes on until it returns 0 at the end of the source.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, step, 0);
        if (copied > 0) {
            report(on_progress, static_cast<std::uint64_t>(copied));
            continue;
        }
        if (copied == 0) {
            return 0;
        }
        // These errors mean that the kernel will not copy between these two files, for example
        // across file systems. EBADF is among them because copy_file_range gives it for a target
        // opened for appending. If a descriptor really is bad, the read or write of the fallback
        // reports that itself.
        switch (errno) {
            case EINTR:
                continue;
            case EXDEV:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
            case EBADF:
                return copy_by_reading(from, to, on_progress);
            default:
                return errno;
        }
    }
}

}  // namespace

namespace file_io_detail {

// A refusal is no error here: seeks_to_end then tells the caller to move to the end itself, for
// which seek_to_end_or_errno exists.
void switch_to_appending(int fd, bool& seeks_to_end) {
    int err = platform_seam::refusals().append.load();
    if (err == 0 && ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        err = errno;
    }
    seeks_to_end = err != 0;
}

std::string read_descriptor_contents(int fd, off_t size, const std::string& path) {
    std::string content;
    // One byte more than the size, so that the end shows without a second read.
    content.resize(static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    while (true) {
        // The size is only a first guess, as the file may grow meanwhile. A full buffer must grow
        // before the next read, since a read of 0 bytes returns 0 and would look like the end. For
        // size 100 the buffer goes from 101 to 202; the extra byte also keeps an empty file's
        // buffer from staying at 0 when doubled.
        if (used == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_file_error(read_failure, path, errno);
        }
        used += static_cast<std::size_t>(got);
    }
    // Cuts the unused rest, which also covers a file that became shorter than its size said.
    content.resize(used);
    return content;
}

int copy_descriptor_contents(int from, int to, const CopyProgress* on_progress) {
    return copy_contents(from, to, on_progress);
}

// Fills, dresses, syncs and closes target, and returns the first error. The target is closed on
// every return, so the caller cannot write to it afterwards.
int fill_copy(int source, FileDescriptor& target, const struct stat& info, CopySync sync,
              const std::string& path) {
    int err = copy_contents(source, target.get());
    if (err == 0) {
        // The times come after the contents, because each write would move the modification time
        // again.
        err = set_mode_and_times(target.get(), info);
    }
    // With by_caller the write to disk is only started; the copy is not durable until the caller
    // has synced it.
    if (err == 0 && sync == CopySync::by_caller) {
        start_writeback(target.get());
    } else if (err == 0) {
        err = sync_descriptor_or_errno(target.get(), path);
    }
    if (const int close_err = target.close(); err == 0) {
        err = close_err;
    }
    return err;
}

int give_mode_and_times(int fd, const struct stat& source) {
    return set_mode_and_times(fd, source);
}

int give_mode(int fd, mode_t mode) {
    return set_mode(fd, mode);
}

mode_t new_file_mode() {
    return mode_for_new_file();
}

}  // namespace file_io_detail

// With the signal ignored, a write beyond the file size limit fails with EFBIG and can be
// reported, where the default action would end the process.
void ignore_file_size_signal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

// write may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with the
// remaining 6. After an error part of the bytes may already be in the file.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;  // no progress; retrying would loop forever
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

namespace {

std::string read_opened_file(const std::string& path, LinkPolicy links) {
    struct stat info {};
    int err = 0;
    FileDescriptor fd(
        open_regular_for_reading(path, info, err, links == LinkPolicy::refuse ? O_NOFOLLOW : 0));
    if (!fd.valid()) {
        // ELOOP can also come from links among the parent folders, so the path itself is tested
        // before the message calls it a link.
        if (err == ELOOP && links == LinkPolicy::refuse && is_symbolic_link(path)) {
            throw Error(own_file_link_message(path));
        }
        throw_error(read_failure, path, err);
    }
    return file_io_detail::read_descriptor_contents(fd.get(), info.st_size, path);
}

}  // namespace

// Follows links, while read_own_file refuses a path that is itself a link.
std::string read_whole_file(const std::string& path) {
    return read_opened_file(path, LinkPolicy::write_through);
}

std::string read_own_file(const std::string& path) {
    return read_opened_file(path, LinkPolicy::refuse);
}

// Prepares the new content without touching the target. Any failure here leaves the old file as it
// was.
StagedFile::StagedFile(const std::string& path, std::string_view bytes, LinkPolicy links)
    : path_(path), links_(links) {
    if (links_ == LinkPolicy::refuse) {
        refuse_own_file_link(path_);
        target_ = path_;
    } else {
        target_ = final_link_target(path_);
    }
    struct stat old {};
    // A target that cannot be examined is treated as new.
    const bool has_old = ::lstat(target_.c_str(), &old) == 0;
    if (has_old && S_ISDIR(old.st_mode)) {
        throw_file_error(write_failure, path_, EISDIR);
    }
    temp_ = temp_template(target_);
    // mkostemp writes the chosen name into temp_ itself, so temp_ holds the real path from here
    // on.
    fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
    if (!fd_.valid()) {
        throw_file_error(write_failure, path_, errno);
    }
    // From here on the temporary file is removed if the constructor throws or the object goes
    // without a completed commit.
    created_.emplace(temp_);
    int err = platform_seam::before(platform_seam::Call::write, target_);
    if (err == 0) {
        err = write_all(fd_.get(), bytes);
    }
    if (err == 0 && has_old) {
        // Keeps the owner where we may; a failure here only means the file becomes ours.
        [[maybe_unused]] const int ignored = ::fchown(fd_.get(), old.st_uid, old.st_gid);
    }
    // The mode follows the owner change, because changing the owner can clear the set-ID bits.
    if (err == 0) {
        err = set_mode(fd_.get(), has_old ? (old.st_mode & 07777) : mode_for_new_file());
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
    start_writeback(fd_.get());
}

// Must run before commit, which takes the closed descriptor as the sign that this was done.
void StagedFile::sync() {
    int err = sync_descriptor_or_errno(fd_.get(), target_);
    if (const int close_err = fd_.close(); err == 0) {
        err = close_err;
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
}

void StagedFile::commit() {
    if (fd_.valid()) {
        throw Error(std::string(write_failure) + ": " + path_ + " (nicht synchronisiert)");
    }
    // Looked at again, because a link may have appeared since the constructor checked.
    if (links_ == LinkPolicy::refuse) {
        refuse_own_file_link(target_);
    }
    int err = platform_seam::before(platform_seam::Call::rename, target_);
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
    // The temporary name is gone after the rename, so there is nothing left to remove.
    created_->keep();
}

// The sync stands before the rename so that the name does not come to point at content that has
// not reached the disk.
void write_file_atomically(const std::string& path, std::string_view bytes, LinkPolicy links) {
    StagedFile file(path, bytes, links);
    file.sync();
    file.commit();
    // The file is in place; a folder sync that fails cannot undo that, so it goes unreported.
    sync_folder_entries_or_errno(parent_folder(file.target()));
}

int sync_descriptor_or_errno(int fd, const std::string& path, SyncExtent extent) {
    if (const int err = platform_seam::before(platform_seam::Call::sync_file, path); err != 0) {
        return err;
    }
    // fdatasync leaves out metadata that is not needed to read the data back, such as the times.
    const int done = extent == SyncExtent::data ? ::fdatasync(fd) : ::fsync(fd);
    return done == 0 ? 0 : errno;
}

int remove_file_or_errno(const std::string& path) {
    if (const int err = platform_seam::before(platform_seam::Call::unlink, path); err != 0) {
        return err;
    }
    // A file that is already gone counts as removed, so repeating the call does no harm.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

void discard_file(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

// The template is changed in place to the name created, and it must end in XXXXXX as mkostemp
// requires.
int create_temporary_file_or_errno(std::string& path_template, FileDescriptor& fd) {
    fd.reset(::mkostemp(path_template.data(), O_CLOEXEC));
    return fd.valid() ? 0 : errno;
}

// Opens an existing file without creating or emptying it; a path that is itself a link fails with
// ELOOP.
int open_for_writing_or_errno(const std::string& path, FileDescriptor& fd) {
    fd.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd.valid() ? 0 : errno;
}

int open_appending_or_errno(const std::string& path, FileDescriptor& fd, bool& seeks_to_end) {
    // A log planted as a link would have the run's lines appended to whatever it names.
    constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // O_APPEND is not among the open flags but set afterwards, so a file system that refuses it
    // still gives a usable descriptor, with seeks_to_end set.
    seeks_to_end = false;
    fd.reset(::open(path.c_str(), flags, 0644));
    if (!fd.valid()) {
        return errno;
    }
    file_io_detail::switch_to_appending(fd.get(), seeks_to_end);
    return 0;
}

// Folders that already exist are no error, so the result is 0 for them too.
int create_folders_or_errno(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error.value();
}

int seek_to_end_or_errno(int fd) {
    return ::lseek(fd, 0, SEEK_END) < 0 ? errno : 0;
}

void start_writeback(int fd) noexcept {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void sync_file(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO without a writer.
    if (const int err = sync_opened(path, O_NONBLOCK); err != 0) {
        throw_file_error(sync_failure, path, err);
    }
}

int sync_folder_entries_or_errno(const std::string& folder) {
    // Syncing the folder makes names created, renamed or removed in it durable, which syncing the
    // files does not promise. A path that is no folder fails with ENOTDIR.
    return sync_opened(folder, O_DIRECTORY);
}

void ChangedFolders::add(const std::string& path) {
    // Only the parent folder is remembered, so many files changed in one folder lead to a single
    // sync of it.
    folders_.insert(parent_folder(path));
}

// The first folder that fails ends the call with an exception and the later ones are not synced.
// The OpenFolder objects are held by pointer and must still exist here.
void ChangedFolders::sync() const {
    for (const OpenFolder* folder : open_) {
        sync_folder(*folder);
    }
    for (const std::string& folder : folders_) {
        sync_folder_entries(folder);
    }
}

void sync_folder_entries(const std::string& folder) {
    if (const int err = sync_folder_entries_or_errno(folder); err != 0) {
        throw_file_error("Ordner kann nicht synchronisiert werden", folder, err);
    }
}

}  // namespace trelvane
