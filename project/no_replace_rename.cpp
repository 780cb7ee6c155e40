#include "project/no_replace_rename.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "project/errors.h"
#include "project/file_descriptor.h"
#include "project/file_io.h"
#include "project/file_io_detail.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

using platform_seam::HalfStep;
using platform_seam::refusals;

using file_io_detail::errno_unless;

int seam_or(const std::atomic<int>& refused, int (*call)(const char*, const char*),
            const std::string& from, const std::string& to) {
    const int err = refused.load();
    return err != 0 ? err : call(from.c_str(), to.c_str());
}

int rename_with_flag(const char* from, const char* to) {
    return errno_unless(::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0);
}

int link_names(const char* from, const char* to) {
    return errno_unless(::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0);
}

bool is_plain_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Creates a new empty file exclusively; 0 or an errno value. By mknod, which makes the file
// without opening it: on FUSE disks that is one call to the driver instead of two (create and
// release), and exFAT's renames take a placeholder each. A disk without mknod gets the
// exclusive open.
int create_exclusive(const std::string& path) {
    const std::string name = base_name(path);
    if (const int refused = refusals().special_names.load(); refused != 0) {
        for (const char c : name) {
            if (!is_plain_byte(static_cast<unsigned char>(c))) {
                return refused;
            }
        }
    }
    if (::mknod(path.c_str(), S_IFREG | 0600, 0) == 0) {
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        return errno;
    }
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return fd.valid() ? fd.close() : errno;
}

// Folders cannot be hard-linked, nor renamed over a placeholder file. Checking and renaming
// are two steps, but rename() itself refuses a file or a non-empty folder as target, so the
// only thing a folder appearing in between could lose is an empty folder: no content is lost.
int rename_folder_checked(const std::string& from, const std::string& to) {
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return errno_unless(::rename(from.c_str(), to.c_str()) == 0);
}

// link() refuses an existing target atomically, which is what makes this safe.
int rename_by_link(const std::string& from, const std::string& to) {
    if (const int err = seam_or(refusals().hard_link, link_names, from, to); err != 0) {
        return err;
    }
    platform_seam::reached(HalfStep::linked);
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// The exclusive create takes the name as link() would; the plain rename then only replaces
// the run's own empty file.
int rename_by_placeholder(const std::string& from, const std::string& to) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        return errno;
    }
    if (const int err = create_exclusive(to); err != 0) {
        return err;
    }
    platform_seam::reached(HalfStep::placeholder_made);
    // Synced, so that after a power cut the name is either free or the placeholder's, never a
    // half-made entry the rename went over.
    FileDescriptor placeholder(::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    int err = placeholder.valid() && ::fsync(placeholder.get()) == 0 ? 0 : errno;
    placeholder.reset();
    if (err == 0) {
        platform_seam::reached(HalfStep::placeholder_synced);
        err = ::rename(from.c_str(), to.c_str()) == 0 ? refusals().renamed_but_answered.load()
                                                      : errno;
    }
    if (err != 0) {
        // Only while the file still stands under its old name: a share may answer an error for
        // a rename its server carried out, and the name then holds the file, not the placeholder.
        struct stat still {};
        if (::lstat(from.c_str(), &still) == 0) {
            ::unlink(to.c_str());
        }
    }
    return err;
}

// Whether the two names show as one file (device and inode), as recovery must see a file that
// a stopped link-and-unlink left under both. SFTP clients number each name on their own.
bool shown_as_one_file(const std::string& first, const std::string& second) {
    if (refusals().link_identity.load() != 0) {
        return false;
    }
    struct stat a {};
    struct stat b {};
    return ::lstat(first.c_str(), &a) == 0 && ::lstat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_folder_entry(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

RenameWay next_way(RenameWay way) {
    return way == RenameWay::noreplace_flag ? RenameWay::hard_link : RenameWay::placeholder;
}

// The characters of name outside the plain ones, each UTF-8 sequence whole and once.
std::string special_characters(std::string_view name) {
    constexpr std::size_t longest = 200;
    std::string specials;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead >= 0xC0) {
            while (i + length < name.size() &&
                   (static_cast<unsigned char>(name[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
        }
        const std::string_view character = name.substr(i, length);
        i += length;
        if ((length == 1 && is_plain_byte(lead)) || specials.find(character) != std::string::npos) {
            continue;
        }
        if (specials.size() + character.size() > longest) {
            break;
        }
        specials += character;
    }
    return specials;
}

// 0 when the folder takes a new file of that name, else the disk's answer.
int probe_name(const std::string& folder, std::string_view name) {
    const std::string path = join_path(folder, name);
    const int err = create_exclusive(path);
    if (err == 0 || err == EEXIST) {
        // Asked again while an SMB client answers EIO for the share (see takes_plain_files).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (::unlink(path.c_str()) != 0 && errno == EIO &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    return err;
}

// Whether the folder takes a plain new file, asked again for a few seconds: an SMB client
// (smbnetfs) that answered EIO for one name answers EIO for every name of the share for a while
// after, so the refusal of one name would look like a folder that takes no file at all.
bool takes_plain_files(const NameProbe& probe) {
    constexpr auto longest = std::chrono::seconds(8);
    const auto end = std::chrono::steady_clock::now() + longest;
    while (true) {
        const int err = probe(name_probe("probe"));
        if (err == 0) {
            return true;
        }
        if (err != EIO || std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int rename_by_way(RenameWay way, const std::string& from, const std::string& to) {
    switch (way) {
        case RenameWay::noreplace_flag:
            return seam_or(refusals().noreplace_flag, rename_with_flag, from, to);
        case RenameWay::hard_link:
            return is_folder_entry(from) ? rename_folder_checked(from, to)
                                         : rename_by_link(from, to);
        case RenameWay::placeholder:
            return is_folder_entry(from) ? rename_folder_checked(from, to)
                                         : rename_by_placeholder(from, to);
    }
    return EINVAL;
}

bool refuses_way(RenameWay way, int err) {
    switch (way) {
        case RenameWay::noreplace_flag:
            return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
        case RenameWay::hard_link:
            // EIO is what share clients answer for a link they cannot make.
            return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == EIO ||
                   err == ENOSYS;
        case RenameWay::placeholder:
            return false;
    }
    return false;
}

std::optional<RenameWay> probe_rename_way(const std::string& folder) {
    std::string probe = join_path(folder, rename_way_probe_template());
    FileDescriptor fd(::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    // Closed before its names go: FUSE drivers hide an open file that is removed under a name
    // of their own, and some (fusefat) damage the folder doing so.
    fd.reset();
    const std::string moved = rename_way_probe_moved(probe);
    std::optional<RenameWay> found;
    if (const int err = seam_or(refusals().noreplace_flag, rename_with_flag, probe, moved);
        err == 0 || !refuses_way(RenameWay::noreplace_flag, err)) {
        found = err == 0 ? std::optional(RenameWay::noreplace_flag) : std::nullopt;
    } else if (const int link_err = seam_or(refusals().hard_link, link_names, probe, moved);
               (link_err == 0 && shown_as_one_file(probe, moved)) ||
               (link_err != 0 && !refuses_way(RenameWay::hard_link, link_err))) {
        found = link_err == 0 ? std::optional(RenameWay::hard_link) : std::nullopt;
    } else {
        // Links refused, or made but shown as two files: a stopped rename could not be told
        // from a copy, so the placeholder's in-between state (an empty file) is taken.
        found = RenameWay::placeholder;
    }
    ::unlink(moved.c_str());
    ::unlink(probe.c_str());
    return found;
}

std::optional<RefusedName> first_refused_name(const std::string& folder,
                                              const std::vector<std::string>& names) {
    return first_refused_name(
        [&folder](const std::string& probe) { return probe_name(folder, probe); }, names);
}

std::optional<RefusedName> first_refused_name(const NameProbe& probe,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> probed;
    for (const std::string& name : names) {
        const std::string specials = special_characters(name);
        if (specials.empty() || std::find(probed.begin(), probed.end(), specials) != probed.end()) {
            continue;
        }
        probed.push_back(specials);
        if (probe(name_probe(specials)) == 0) {
            continue;
        }
        if (!takes_plain_files(probe)) {
            return std::nullopt;
        }
        // Asked again now that the folder answers: the first refusal may have been the share's
        // passing answer to an earlier name.
        if (const int err = probe(name_probe(specials)); err != 0) {
            // And waited out, so that the run's next steps (removing its journal) are answered.
            takes_plain_files(probe);
            return RefusedName{name, err};
        }
    }
    return std::nullopt;
}

namespace {

[[noreturn]] void throw_rename_error(const std::string& from, const std::string& to, int err) {
    throw Error("Datei kann nicht umbenannt werden: " + from + " → " + to + " (" + errno_text(err) +
                ")");
}

}  // namespace

void rename_no_replace(const std::string& from, const std::string& to) {
    if (const int fault = platform_seam::before(platform_seam::Call::rename, to); fault != 0) {
        throw_rename_error(from, to, fault);
    }
    const std::string folder = parent_folder(to);
    RenameWay way = rename_way_of_folder(folder);
    while (true) {
        const int err = rename_by_way(way, from, to);
        if (err == 0) {
            return;
        }
        if (!refuses_way(way, err)) {
            throw_rename_error(from, to, err);
        }
        way = next_way(way);
        keep_rename_way(folder, way);
    }
}

}  // namespace trelvane
