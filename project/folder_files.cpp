/*
 * Reads, creates, copies, compares, syncs and removes files by bare name, relative to the
 * descriptor of a folder held open, so a renamed or replaced parent path does not redirect the
 * work. Reads and copies take their source through open_regular, and temporary files and copies
 * come into being through create_exclusive_at_or_errno, which never takes over an existing entry.
 * StagedFileAt has to go through construction, sync and commit in that order. Functions ending in
 * _or_errno return error values, which the others turn into an Error, a bool or an empty optional.
 * Several steps first ask platform_seam, whose nonzero answer stands in for a failed system call.
 */
#include "project/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "project/created_file.h"
#include "project/errors.h"
#include "project/file_io_detail.h"
#include "project/links.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

using file_io_detail::copy_descriptor_contents;
using file_io_detail::give_mode;
using file_io_detail::give_mode_and_times;

constexpr const char* read_failure = "Datei kann nicht gelesen werden";
constexpr const char* write_failure = "Datei kann nicht geschrieben werden";
constexpr const char* copy_failure = "Datei kann nicht kopiert werden";

// Stands for "not a regular file" where errno values are passed.
constexpr int not_regular = -1;

// errno values are positive, so not_regular (-1) cannot collide with one, and it needs its own
// text because it means nothing to the system.
std::string reason(int err) {
    return err == not_regular ? "keine reguläre Datei" : errno_text(err);
}

[[noreturn]] void throw_pair_error(const std::string& from, const std::string& to, int err) {
    throw Error(std::string(copy_failure) + ": " + from + " → " + to + " (" + reason(err) + ")");
}

// Spelled out as ASCII ranges to stay independent of the locale. The bytes of a UTF-8 "ü" all lie
// above 0x7F and so count as special.
bool is_plain_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Lets the seam imitate a disk that rejects unusual names: with an errno set there, "a b" is
// refused for its space while "a-b" passes. With 0 set, no name is looked at.
int refused_special_name(std::string_view name) {
    const int refused = platform_seam::refusals().special_names.load();
    if (refused != 0) {
        for (const char c : name) {
            if (!is_plain_byte(static_cast<unsigned char>(c))) {
                return refused;
            }
        }
    }
    return 0;
}

// Opens a regular file for reading, never through a link; O_NONBLOCK keeps a FIFO from
// blocking the open before it can be refused. 0 or an errno value (not_regular).
int open_regular(const OpenFolder& folder, const std::string& name, FileDescriptor& fd,
                 struct stat& info) {
    fd.reset(::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        // Saved before reset, whose close could overwrite errno. For a link at the name,
        // O_NOFOLLOW makes this ELOOP, which read_file_at and copy_file_to_temporary_at look for.
        const int err = errno;
        fd.reset();
        return err;
    }
    // Judged on the opened descriptor and not on the name, so the file checked is the very one
    // that will be read, even if the name is given to another meanwhile.
    if (!S_ISREG(info.st_mode)) {
        fd.reset();
        return S_ISDIR(info.st_mode) ? EISDIR : not_regular;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return 0;
}

// Whether the two open files hold the same bytes from where they stand to their ends; false
// when a read fails.
bool same_descriptor_contents(int first, int second) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const std::unique_ptr<char[]> left(new char[chunk]);
    const std::unique_ptr<char[]> right(new char[chunk]);
    while (true) {
        const ssize_t got = ::read(first, left.get(), chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        std::size_t matched = 0;
        // A read may return fewer bytes than asked. The second file is read until it has matched
        // the first one's count, say 600 and then 400 bytes for 1000, so that memcmp compares the
        // same stretch of both.
        while (matched < static_cast<std::size_t>(got)) {
            const ssize_t other =
                ::read(second, right.get() + matched, static_cast<std::size_t>(got) - matched);
            if (other < 0 && errno == EINTR) {
                continue;
            }
            // The second file ended early or could not be read; neither counts as equal.
            if (other <= 0) {
                return false;
            }
            matched += static_cast<std::size_t>(other);
        }
        // The first file is at its end. The two are equal only if the second has no byte left
        // either, which also catches a file that grew after its size was compared.
        if (got == 0) {
            char extra = 0;
            return ::read(second, &extra, 1) == 0;
        }
        if (std::memcmp(left.get(), right.get(), matched) != 0) {
            return false;
        }
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Needs at least six characters, or the start index would wrap around;
// create_temporary_at_or_errno checks the ending first. Only the last six are replaced, so the
// same string can be filled again for another attempt.
void fill_template(std::string& name_template, std::mt19937_64& random) {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t start = name_template.size() - 6;
    for (std::size_t i = start; i < name_template.size(); ++i) {
        name_template[i] = letters[random() % letters.size()];
    }
}

}  // namespace

// A slash would lead out of the folder. An embedded NUL would end the name early at c_str(), so
// that "a\0b" acted on the file "a".
void require_bare_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw Error("Kein Dateiname in einem Ordner des Projekts: " + std::string(name));
    }
}

int remove_at_or_errno(const OpenFolder& folder, std::string_view name) {
    require_bare_name(name);
    const std::string bare(name);
    const std::string path = folder.path_of(name);
    // A share client (smbnetfs) lets go of a file some time after it was closed and refuses its
    // removal until then (EBUSY): the journal removed right after its last line waits that out.
    // The seam is asked at each try, so that a test answers like the share.
    const int err = file_io_detail::retried_while(
        {EBUSY}, std::chrono::seconds(3), std::chrono::milliseconds(20), [&] {
            if (const int fault = platform_seam::before(platform_seam::Call::unlink, path);
                fault != 0) {
                return fault;
            }
            return file_io_detail::errno_unless(::unlinkat(folder.fd(), bare.c_str(), 0) == 0);
        });
    // The wanted state is that the name is gone, so a file already missing is success. EBUSY is
    // returned only if it lasted through the retries.
    return err == ENOENT ? 0 : err;
}

int create_exclusive_at_or_errno(const OpenFolder& folder, std::string_view name,
                                 FileDescriptor& fd, unsigned mode) {
    require_bare_name(name);
    if (const int refused = refused_special_name(name); refused != 0) {
        return refused;
    }
    const std::string bare(name);
    // O_EXCL makes the check and the creation one step and fails with EEXIST for whatever stands
    // there, even a dangling link. Success therefore means that the caller made this file and may
    // remove it again.
    fd.reset(::openat(folder.fd(), bare.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      static_cast<mode_t>(mode)));
    return fd.valid() ? 0 : errno;
}

int make_empty_file_at_or_errno(const OpenFolder& folder, std::string_view name) {
    require_bare_name(name);
    if (const int refused = refused_special_name(name); refused != 0) {
        return refused;
    }
    const std::string bare(name);
    // Makes the file without opening it, which spares an open and a close.
    if (::mknodat(folder.fd(), bare.c_str(), S_IFREG | 0600, 0) == 0) {
        return 0;
    }
    // These errors can mean that mknod is not permitted or not supported here, so the ordinary
    // creation below is tried. Others, such as EEXIST, are the real answer and go to the caller.
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        return errno;
    }
    FileDescriptor fd;
    const int err = create_exclusive_at_or_errno(folder, name, fd);
    return err != 0 ? err : fd.close();
}

int create_temporary_at_or_errno(const OpenFolder& folder, std::string& name_template,
                                 FileDescriptor& fd) {
    if (!name_template.ends_with("XXXXXX")) {
        return EINVAL;
    }
    std::mt19937_64 random{std::random_device{}()};
    constexpr int attempts = 100;
    int err = EEXIST;
    // Only a name already taken is worth another draw; any other error would come again. After 100
    // clashes EEXIST is returned. On success name_template holds the name of the new file.
    for (int attempt = 0; attempt < attempts && err == EEXIST; ++attempt) {
        fill_template(name_template, random);
        err = create_exclusive_at_or_errno(folder, name_template, fd);
    }
    return err;
}

// Something that is neither a regular file nor a folder or link, such as a FIFO, is answered with
// not_regular (-1), which is no errno value.
int open_reading_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd) {
    require_bare_name(name);
    struct stat info {};
    return open_regular(folder, std::string(name), fd, info);
}

int open_writing_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd) {
    require_bare_name(name);
    const std::string bare(name);
    // Neither O_CREAT nor O_TRUNC: a missing file is an error, and the old bytes stay until they
    // are overwritten from offset 0.
    fd.reset(::openat(folder.fd(), bare.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd.valid() ? 0 : errno;
}

int open_appending_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd,
                               bool& seeks_to_end) {
    require_bare_name(name);
    const std::string bare(name);
    constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    seeks_to_end = false;
    fd.reset(::openat(folder.fd(), bare.c_str(), flags, 0644));
    if (!fd.valid()) {
        return errno;
    }
    file_io_detail::switch_to_appending(fd.get(), seeks_to_end);
    return 0;
}

std::string read_file_at(const OpenFolder& folder, std::string_view name) {
    require_bare_name(name);
    const std::string path = folder.path_of(name);
    FileDescriptor fd;
    struct stat info {};
    if (const int err = open_regular(folder, std::string(name), fd, info); err != 0) {
        // Asks the entry itself before blaming a link, since the message is only right while one
        // stands there.
        if (err == ELOOP && is_link_at(folder, name)) {
            throw Error(own_file_link_message(path));
        }
        throw Error(std::string(read_failure) + ": " + path + " (" + reason(err) + ")");
    }
    return file_io_detail::read_descriptor_contents(fd.get(), info.st_size, path);
}

// True is proof of equal bytes; false may also mean that one side could not be opened or read, so
// it does not prove a difference.
bool same_content_at(const OpenFolder& folder, std::string_view name, const std::string& other) {
    require_bare_name(name);
    FileDescriptor first;
    struct stat first_info {};
    if (open_regular(folder, std::string(name), first, first_info) != 0) {
        return false;
    }
    // Unlike name, other is a full path and links in it are followed. O_NONBLOCK keeps a FIFO from
    // blocking the open before the check for a regular file turns it away.
    const FileDescriptor second(::open(other.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat second_info {};
    if (!second.valid() || ::fstat(second.get(), &second_info) != 0 ||
        !S_ISREG(second_info.st_mode) || first_info.st_size != second_info.st_size) {
        return false;
    }
    return same_descriptor_contents(first.get(), second.get());
}

int status_at_or_errno(const OpenFolder& folder, std::string_view name, FileStatus& status) {
    require_bare_name(name);
    const std::string bare(name);
    struct stat info {};
    if (::fstatat(folder.fd(), bare.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    status = file_io_detail::file_status_of(info);
    return 0;
}

std::optional<FileStatus> status_at(const OpenFolder& folder, std::string_view name) {
    FileStatus status;
    if (status_at_or_errno(folder, name, status) != 0) {
        return std::nullopt;
    }
    return status;
}

// False also when the entry is missing or cannot be examined, so it does not show that something
// else stands there.
bool is_link_at(const OpenFolder& folder, std::string_view name) {
    const std::optional<FileStatus> status = status_at(folder, name);
    return status && status->symbolic_link;
}

int list_folder_at_or_errno(const OpenFolder& folder, std::vector<std::string>& names) {
    // A descriptor of its own: closedir closes it, and it starts at the folder's beginning.
    const int own = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return errno;
    }
    // On success the DIR owns the descriptor and closedir closes it. On failure it is still ours
    // and must be closed by hand, with errno saved first.
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        const int err = errno;
        ::close(own);
        return err;
    }
    return file_io_detail::read_folder_entries(dir.get(), names);
}

void sync_file_at(const OpenFolder& folder, std::string_view name) {
    require_bare_name(name);
    const std::string path = folder.path_of(name);
    if (const int err = platform_seam::before(platform_seam::Call::sync_file, path); err != 0) {
        throw_file_error("Datei kann nicht synchronisiert werden", path, err);
    }
    const std::string bare(name);
    FileDescriptor fd(
        ::openat(folder.fd(), bare.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    int err = fd.valid() && ::fsync(fd.get()) == 0 ? 0 : errno;
    // The descriptor is closed either way, but a close error counts only if nothing failed before
    // it: the first failure is the one reported.
    if (const int close_err = fd.close(); err == 0) {
        err = close_err;
    }
    if (err != 0) {
        throw_file_error("Datei kann nicht synchronisiert werden", path, err);
    }
}

void discard_at(const OpenFolder& folder, std::string_view name) noexcept {
    // Tested here because require_bare_name would throw out of a noexcept function. "." and ".."
    // may pass, since unlinkat without AT_REMOVEDIR removes no folders.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return;
    }
    const std::string bare(name);
    ::unlinkat(folder.fd(), bare.c_str(), 0);
}

int create_folder_at_or_errno(const OpenFolder& folder, std::string_view name) {
    require_bare_name(name);
    const std::string bare(name);
    if (::mkdirat(folder.fd(), bare.c_str(), 0755) == 0) {
        return 0;
    }
    // Kept because fstatat below may overwrite it. EEXIST turns into success only for a real
    // folder; a file or a link at the name, even one leading to a folder, stays an error.
    const int err = errno;
    struct stat info {};
    if (err == EEXIST && ::fstatat(folder.fd(), bare.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
        return 0;
    }
    return err;
}

void create_folder_at(const OpenFolder& folder, std::string_view name) {
    if (const int err = create_folder_at_or_errno(folder, name); err != 0) {
        throw_file_error("Ordner kann nicht angelegt werden", folder.path_of(name), err);
    }
}

void sync_file_system(const OpenFolder& folder) {
    int err = platform_seam::before(platform_seam::Call::sync_file_system, folder.path());
    // syncfs covers the whole file system the folder is on, so one call serves many files but also
    // waits for data written by others.
    if (err == 0 && ::syncfs(folder.fd()) != 0) {
        err = errno;
    }
    if (err != 0) {
        throw_file_error(write_failure, folder.path(), err);
    }
}

void discard_placeholder_unless_moved(const OpenFolder& from_folder, std::string_view from,
                                      const OpenFolder& to_folder, std::string_view to) noexcept {
    const std::string old_name(from);
    struct stat still {};
    // If the old name still stands, the move did not happen and the entry at to is still the
    // placeholder. If it is gone or cannot be examined, to may already be the moved file, so it is
    // left alone: deleting then could lose the only copy.
    if (::fstatat(from_folder.fd(), old_name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0) {
        discard_at(to_folder, to);
    }
}

int sync_folder_or_errno(const OpenFolder& folder) {
    if (const int err = platform_seam::before(platform_seam::Call::sync_folder, folder.path());
        err != 0) {
        return err;
    }
    return ::fsync(folder.fd()) == 0 ? 0 : errno;
}

void sync_folder(const OpenFolder& folder) {
    if (const int err = sync_folder_or_errno(folder); err != 0) {
        throw_file_error("Ordner kann nicht synchronisiert werden", folder.path(), err);
    }
}

StagedFileAt::StagedFileAt(const OpenFolder& folder, std::string_view name, std::string_view bytes)
    : folder_(folder), name_(name), path_(folder.path_of(name)) {
    require_bare_name(name_);
    FileStatus old;
    const bool has_old = status_at_or_errno(folder_, name_, old) == 0;
    if (has_old && old.symbolic_link) {
        throw Error(own_file_link_message(path_));
    }
    if (has_old && old.folder) {
        throw_file_error(write_failure, path_, EISDIR);
    }
    temp_ = save_temp_template(name_);
    if (const int err = create_temporary_at_or_errno(folder_, temp_, fd_); err != 0) {
        throw_file_error(write_failure, path_, err);
    }
    owns_temp_ = true;
    // A constructor that throws gets no destructor call, so the temporary file has to be removed
    // here.
    try {
        int err = platform_seam::before(platform_seam::Call::write, path_);
        if (err == 0) {
            err = write_all(fd_.get(), bytes);
        }
        // Examined again because FileStatus carries neither owner nor permission bits. If the old
        // file has vanished since, the new one gets the mode of a fresh file.
        struct stat old_info {};
        const bool kept_old =
            has_old && ::fstatat(folder_.fd(), name_.c_str(), &old_info, AT_SYMLINK_NOFOLLOW) == 0;
        if (err == 0 && kept_old) {
            // Keeps the owner where we may; a failure only means the file becomes ours.
            [[maybe_unused]] const int ignored =
                ::fchown(fd_.get(), old_info.st_uid, old_info.st_gid);
        }
        if (err == 0) {
            // Set after fchown, which may clear the set-user-ID and set-group-ID bits. An old
            // st_mode of 0100640 gives 0640; with no old file and a umask of 022 the mode is 0644.
            err = give_mode(
                fd_.get(), kept_old ? (old_info.st_mode & 07777) : file_io_detail::new_file_mode());
        }
        if (err != 0) {
            throw_file_error(write_failure, path_, err);
        }
    } catch (...) {
        discard();
        throw;
    }
    start_writeback(fd_.get());
}

// Closes before unlinking, since a share may refuse to remove an open file. A second call does
// nothing, as owns_temp_ is false by then.
void StagedFileAt::discard() noexcept {
    fd_.reset();
    if (owns_temp_) {
        ::unlinkat(folder_.fd(), temp_.c_str(), 0);
        owns_temp_ = false;
    }
}

// Closing belongs to this step: some network file systems report a failed write only then, and
// commit takes a closed descriptor as the sign that sync has run. After a failure the temporary
// file is gone and there is nothing left to commit.
void StagedFileAt::sync() {
    int err = sync_descriptor_or_errno(fd_.get(), path_);
    if (const int close_err = fd_.close(); err == 0) {
        err = close_err;
    }
    if (err != 0) {
        discard();
        throw_file_error(write_failure, path_, err);
    }
}

void StagedFileAt::commit() {
    // A descriptor still open means that sync was not called. Renaming now could leave the name on
    // a file whose bytes are lost in a power failure.
    if (fd_.valid()) {
        throw Error(std::string(write_failure) + ": " + path_ + " (nicht synchronisiert)");
    }
    // A link planted at the name since it was staged is refused, never replaced by the file.
    if (is_link_at(folder_, name_)) {
        throw Error(own_file_link_message(path_));
    }
    int err = platform_seam::before(platform_seam::Call::rename, path_);
    // The rename replaces the target in one step, so a reader finds either the old file or the
    // complete new one.
    if (err == 0 && ::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), name_.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
    // The temporary name no longer belongs to this object, so discard must not unlink it. When the
    // rename fails the flag stays set and the file can still be cleaned up.
    owns_temp_ = false;
}

void write_file_atomically_at(const OpenFolder& folder, std::string_view name,
                              std::string_view bytes) {
    StagedFileAt file(folder, name, bytes);
    file.sync();
    file.commit();
    sync_folder_or_errno(folder);
}

bool copy_file_if_free_at(const OpenFolder& from_folder, std::string_view from,
                          const OpenFolder& to_folder, std::string_view to, CopySync sync) {
    require_bare_name(from);
    const std::string from_path = from_folder.path_of(from);
    const std::string to_path = to_folder.path_of(to);
    FileDescriptor source;
    struct stat info {};
    if (const int err = open_regular(from_folder, std::string(from), source, info); err != 0) {
        throw_pair_error(from_path, to_path, err);
    }
    FileDescriptor target;
    if (const int err = create_exclusive_at_or_errno(to_folder, to, target); err != 0) {
        // A taken name is the one outcome told by false; every other failure throws. Since the
        // creation itself finds out, no other program can take the name between a check and the
        // copy.
        if (err == EEXIST) {
            return false;
        }
        throw_pair_error(from_path, to_path, err);
    }
    // Set up only after the creation succeeded, so a failure never removes a file that was there
    // before. Until keep is called, leaving the function takes the unfinished copy away.
    CreatedFileAt copy(to_folder, to);
    if (const int err = file_io_detail::fill_copy(source.get(), target, info, sync, to_path);
        err != 0) {
        throw_pair_error(from_path, to_path, err);
    }
    copy.keep();
    return true;
}

namespace {

constexpr long fuse_magic = 0x65735546;
constexpr long cifs_magic = 0xFF534D42;
constexpr long smb2_magic = 0xFE534D42;

// The folder's file system (statfs's f_type); none when the disk does not tell.
std::optional<long> file_system_type(const OpenFolder& folder) {
    struct statfs info {};
    if (::fstatfs(folder.fd(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<long>(info.f_type);
}

// An unknown type compares unequal to both numbers and so counts as no SMB client.
bool is_kernel_smb_client(std::optional<long> type) {
    return type == cifs_magic || type == smb2_magic;
}

// syncfs writes a FUSE disk's cached pages to its driver but never asks the driver to sync
// (only virtio disks take that request), and the kernel's SMB client hands a closed file's data
// to the server without asking it to flush: there a copy is made durable by its own sync.
bool syncfs_stops_short_of_the_disk(const OpenFolder& folder) {
    const std::optional<long> type = file_system_type(folder);
    return type == fuse_magic || is_kernel_smb_client(type);
}

}  // namespace

// Also true when the type cannot be determined, as only a recognised kernel SMB client answers
// false.
bool set_times_hold(const OpenFolder& folder) {
    return !is_kernel_smb_client(file_system_type(folder));
}

// The destination appears only in error messages, so that they name the file the user knows; the
// bytes go to temporary, and giving it its final name is left to the caller.
void copy_file_to_temporary_at(const OpenFolder& from_folder, std::string_view from,
                               const OpenFolder& to_folder, std::string_view temporary,
                               const std::string& destination, const CopyProgress& on_progress) {
    require_bare_name(from);
    const std::string from_path = from_folder.path_of(from);
    FileDescriptor source;
    struct stat info {};
    if (const int err = open_regular(from_folder, std::string(from), source, info); err != 0) {
        if (err == ELOOP && is_link_at(from_folder, from)) {
            throw Error(std::string(copy_failure) + ": " + from_path + " → " + destination +
                        " (ist ein Verweis)");
        }
        throw_pair_error(from_path, destination, err);
    }
    FileDescriptor target;
    if (const int err = create_exclusive_at_or_errno(to_folder, temporary, target); err != 0) {
        throw_pair_error(from_path, to_folder.path_of(temporary), err);
    }
    // Gone again on every way out, a progress callback that throws (a stop) included.
    CreatedFileAt copy(to_folder, temporary);
    int err = copy_descriptor_contents(source.get(), target.get(), &on_progress);
    // Done after the bytes, because each write would move the modification time on again.
    if (err == 0) {
        err = give_mode_and_times(target.get(), info);
    }
    // Elsewhere the copy returns without a sync of its own, and a caller that needs it durable has
    // to see to that, for instance with sync_file_system. The times and mode are not what
    // fdatasync is asked for here, only the data.
    if (err == 0 && syncfs_stops_short_of_the_disk(to_folder)) {
        err =
            sync_descriptor_or_errno(target.get(), to_folder.path_of(temporary), SyncExtent::data);
    }
    // Closed before the copy is kept, so that a write error reported only at close still throws
    // and the copy is removed.
    if (const int close_err = target.close(); err == 0) {
        err = close_err;
    }
    if (err != 0) {
        throw_pair_error(from_path, destination, err);
    }
    copy.keep();
}

}  // namespace trelvane
