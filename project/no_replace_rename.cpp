#include "project/no_replace_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "project/file_descriptor.h"
#include "project/file_io_detail.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

using platform_seam::refusals;

// How long a name probe asks again while an SMB client answers EIO for the whole share.
constexpr std::chrono::seconds probe_patience{8};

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
        file_io_detail::retried_while(EIO, probe_patience, std::chrono::milliseconds(100), [&] {
            return file_io_detail::errno_unless(::unlink(path.c_str()) == 0);
        });
        return 0;
    }
    return err;
}

// Whether the folder takes a plain new file, asked again for a few seconds: an SMB client
// (smbnetfs) that answered EIO for one name answers EIO for every name of the share for a while
// after, so the refusal of one name would look like a folder that takes no file at all.
bool takes_plain_files(const NameProbe& probe) {
    return file_io_detail::retried_while(EIO, probe_patience, std::chrono::milliseconds(100),
                                         [&] { return probe(name_probe("probe")); }) == 0;
}

}  // namespace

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

}  // namespace trelvane
