// The no-replace rename between open folders: the three ways of rename_way by descriptor and
// bare name, so a folder swapped for a link after the run opened it is never renamed into.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "project/errors.h"
#include "project/file_io_detail.h"
#include "project/folder_files.h"
#include "project/no_replace_rename.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

using platform_seam::HalfStep;
using platform_seam::refusals;

using file_io_detail::errno_unless;
using file_io_detail::retried_while;

struct NamePair {
    const OpenFolder& from_folder;
    std::string from;
    const OpenFolder& to_folder;
    std::string to;
};

int rename_with_flag(const NamePair& names) {
    if (const int refused = refusals().noreplace_flag.load(); refused != 0) {
        return refused;
    }
    return errno_unless(::renameat2(names.from_folder.fd(), names.from.c_str(),
                                    names.to_folder.fd(), names.to.c_str(), RENAME_NOREPLACE) == 0);
}

int link_names(const NamePair& names) {
    if (const int refused = refusals().hard_link.load(); refused != 0) {
        return refused;
    }
    return errno_unless(::linkat(names.from_folder.fd(), names.from.c_str(), names.to_folder.fd(),
                                 names.to.c_str(), 0) == 0);
}

bool is_folder_entry(const OpenFolder& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

// rename() refuses a file or a non-empty folder as target, so a folder appearing between the
// check and the rename could only lose an empty folder.
int rename_folder_checked(const NamePair& names) {
    struct stat existing {};
    if (::fstatat(names.to_folder.fd(), names.to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return errno_unless(::renameat(names.from_folder.fd(), names.from.c_str(), names.to_folder.fd(),
                                   names.to.c_str()) == 0);
}

// linkat refuses an existing target atomically, which is what makes this safe.
int rename_by_link(const NamePair& names) {
    if (const int err = link_names(names); err != 0) {
        return err;
    }
    platform_seam::reached(HalfStep::linked);
    if (::unlinkat(names.from_folder.fd(), names.from.c_str(), 0) != 0) {
        const int err = errno;
        ::unlinkat(names.to_folder.fd(), names.to.c_str(), 0);
        return err;
    }
    return 0;
}

// The exclusive create takes the name as linkat would; the plain rename then only replaces the
// run's own empty file, synced first so that a power cut leaves the name free or the
// placeholder's.
int rename_by_placeholder(const NamePair& names) {
    struct stat source {};
    if (::fstatat(names.from_folder.fd(), names.from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    FileDescriptor placeholder;
    if (const int err = create_exclusive_at_or_errno(names.to_folder, names.to, placeholder);
        err != 0) {
        return err;
    }
    platform_seam::reached(HalfStep::placeholder_made);
    int err = errno_unless(::fsync(placeholder.get()) == 0);
    placeholder.reset();
    if (err == 0) {
        platform_seam::reached(HalfStep::placeholder_synced);
        err = ::renameat(names.from_folder.fd(), names.from.c_str(), names.to_folder.fd(),
                         names.to.c_str()) == 0
                  ? refusals().renamed_but_answered.load()
                  : errno;
    }
    if (err != 0) {
        discard_placeholder_unless_moved(names.from_folder, names.from, names.to_folder, names.to);
    }
    return err;
}

RenameWay next_way(RenameWay way) {
    return way == RenameWay::noreplace_flag ? RenameWay::hard_link : RenameWay::placeholder;
}

int by_way(RenameWay way, const NamePair& names) {
    switch (way) {
        case RenameWay::noreplace_flag:
            return rename_with_flag(names);
        case RenameWay::hard_link:
            return is_folder_entry(names.from_folder, names.from) ? rename_folder_checked(names)
                                                                  : rename_by_link(names);
        case RenameWay::placeholder:
            return is_folder_entry(names.from_folder, names.from) ? rename_folder_checked(names)
                                                                  : rename_by_placeholder(names);
    }
    return EINVAL;
}

// Whether the two names show as one file (device and inode), as recovery must see a file that a
// stopped link-and-unlink left under both. SFTP clients number each name on their own.
bool shown_as_one_file(const NamePair& names) {
    if (refusals().link_identity.load() != 0) {
        return false;
    }
    struct stat a {};
    struct stat b {};
    return ::fstatat(names.from_folder.fd(), names.from.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(names.to_folder.fd(), names.to.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A probe file goes again even where an SMB client refuses its removal at first: with EIO for
// the whole share for a while after refusing a name, with EBUSY for a probe it has not let go
// of since its close. ask_seam (0 or a test's answer) comes before each try. 0 or an errno value.
template <typename AskSeam>
int remove_probe_waiting(const OpenFolder& folder, const std::string& name,
                         std::chrono::milliseconds patience, AskSeam ask_seam) {
    const int err = retried_while({EIO, EBUSY}, patience, std::chrono::milliseconds(100), [&] {
        if (const int fault = ask_seam(); fault != 0) {
            return fault;
        }
        return errno_unless(::unlinkat(folder.fd(), name.c_str(), 0) == 0);
    });
    return err == ENOENT ? 0 : err;
}

// The way probe is no step of a run: its removal is not asked of the seam.
void remove_way_probe(const OpenFolder& folder, const std::string& name) {
    remove_probe_waiting(folder, name, std::chrono::seconds(8), [] { return 0; });
}

// The best way the folder offers, by a probe file renamed and removed again through its
// descriptor.
std::optional<RenameWay> probe_way(const OpenFolder& folder) {
    std::string probe = rename_way_probe_template();
    FileDescriptor fd;
    if (create_temporary_at_or_errno(folder, probe, fd) != 0) {
        return std::nullopt;
    }
    fd.reset();  // closed before its names go, as some FUSE drivers need
    const NamePair names{folder, probe, folder, rename_way_probe_moved(probe)};
    std::optional<RenameWay> found;
    if (const int err = rename_with_flag(names);
        err == 0 || !refuses_way(RenameWay::noreplace_flag, err)) {
        found = err == 0 ? std::optional(RenameWay::noreplace_flag) : std::nullopt;
    } else if (const int link_err = link_names(names);
               (link_err == 0 && shown_as_one_file(names)) ||
               (link_err != 0 && !refuses_way(RenameWay::hard_link, link_err))) {
        found = link_err == 0 ? std::optional(RenameWay::hard_link) : std::nullopt;
    } else {
        // Links refused, or made but shown as two files: a stopped rename could not be told
        // from a copy, so the placeholder's in-between state (an empty file) is taken.
        found = RenameWay::placeholder;
    }
    remove_way_probe(folder, names.to);
    remove_way_probe(folder, names.from);
    return found;
}

// A name probe's removal, through the seam at each try.
int remove_probe(const OpenFolder& folder, const std::string& name,
                 std::chrono::milliseconds patience) {
    const std::string path = folder.path_of(name);
    return remove_probe_waiting(folder, name, patience, [&path] {
        return platform_seam::before(platform_seam::Call::unlink, path);
    });
}

[[noreturn]] void throw_rename_error(const NamePair& names, int err) {
    throw Error("Datei kann nicht umbenannt werden: " + names.from_folder.path_of(names.from) +
                " → " + names.to_folder.path_of(names.to) + " (" + errno_text(err) + ")");
}

}  // namespace

NamesProbed probe_new_names_at(const OpenFolder& folder, const std::vector<std::string>& names) {
    const NameProbe through_folder{
        [&folder](const std::string& probe) {
            // Closed before its removal, as some FUSE drivers need.
            FileDescriptor fd;
            return create_exclusive_at_or_errno(folder, probe, fd);
        },
        [&folder](const std::string& probe, std::chrono::milliseconds patience) {
            return remove_probe(folder, probe, patience);
        }};
    return probe_new_names(through_folder, names);
}

std::optional<RenameWay> find_rename_way_at(const OpenFolder& folder) {
    const std::optional<FolderIdentity>& identity = folder.identity();
    if (identity) {
        if (const std::optional<RenameWay> known = known_rename_way(*identity)) {
            return known;
        }
    }
    const std::optional<RenameWay> probed = probe_way(folder);
    if (probed && identity) {
        keep_rename_way(*identity, *probed);
    }
    return probed;
}

RenameWay rename_way_of(const OpenFolder& folder) {
    return find_rename_way_at(folder).value_or(RenameWay::noreplace_flag);
}

void rename_no_replace_at(const OpenFolder& from_folder, std::string_view from,
                          const OpenFolder& to_folder, std::string_view to) {
    require_bare_name(from);
    require_bare_name(to);
    const NamePair names{from_folder, std::string(from), to_folder, std::string(to)};
    if (const int fault = platform_seam::before(platform_seam::Call::rename, to_folder.path_of(to));
        fault != 0) {
        throw_rename_error(names, fault);
    }
    RenameWay way = rename_way_of(to_folder);
    while (true) {
        const int err = by_way(way, names);
        if (err == 0) {
            return;
        }
        if (!refuses_way(way, err)) {
            throw_rename_error(names, err);
        }
        way = next_way(way);
        if (to_folder.identity()) {
            keep_rename_way(*to_folder.identity(), way);
        }
    }
}

}  // namespace trelvane
