#include "project/no_replace_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "project/errors.h"
#include "project/file_descriptor.h"
#include "project/file_io_detail.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

using platform_seam::refusals;

// How long a name probe asks again while an SMB client answers EIO for the whole share, or
// EBUSY for a probe it has not let go of since its close; and how long once more for a probe it
// did not let go of, once the probing is over.
constexpr std::chrono::seconds probe_patience{8};
constexpr std::chrono::seconds left_probe_patience{30};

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

// The probe's removal by path, through the seam at each try. 0 or an errno value.
int remove_probe_file(const std::string& path, std::chrono::milliseconds patience) {
    const int err =
        file_io_detail::retried_while({EIO, EBUSY}, patience, std::chrono::milliseconds(100), [&] {
            if (const int fault = platform_seam::before(platform_seam::Call::unlink, path);
                fault != 0) {
                return fault;
            }
            return file_io_detail::errno_unless(::unlink(path.c_str()) == 0);
        });
    return err == ENOENT ? 0 : err;
}

// The probes made in one folder, and those the disk has not let go of so far.
class ProbeFiles {
  public:
    explicit ProbeFiles(const NameProbe& probe) : probe_(probe) {}

    // 0 when the folder took the name (its probe removed again, or kept in mind as left), else
    // the disk's answer.
    int take(const std::string& name) {
        const int err = probe_.create(name);
        if (err != 0 && err != EEXIST) {
            return err;
        }
        std::erase_if(left_, [&name](const LeftProbe& left) { return left.name == name; });
        if (const int removal = probe_.remove(name, probe_patience); removal != 0) {
            left_.push_back({name, removal});
        }
        return 0;
    }

    // The probes left, each removed once more after waiting longer; those that still stand.
    std::vector<LeftProbe> remove_left() const {
        std::vector<LeftProbe> still;
        for (const LeftProbe& left : left_) {
            if (const int err = probe_.remove(left.name, left_probe_patience); err != 0) {
                still.push_back({left.name, err});
            }
        }
        return still;
    }

  private:
    const NameProbe& probe_;
    std::vector<LeftProbe> left_;
};

// Whether the folder takes a plain new file, asked again for a few seconds: an SMB client
// (smbnetfs) that answered EIO for one name answers EIO for every name of the share for a while
// after, so the refusal of one name would look like a folder that takes no file at all.
bool takes_plain_files(ProbeFiles& probes) {
    return file_io_detail::retried_while({EIO}, probe_patience, std::chrono::milliseconds(100),
                                         [&] { return probes.take(name_probe("probe")); }) == 0;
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

NamesProbed probe_new_names(const std::string& folder, const std::vector<std::string>& names) {
    const NameProbe by_path{
        [&folder](const std::string& probe) { return create_exclusive(join_path(folder, probe)); },
        [&folder](const std::string& probe, std::chrono::milliseconds patience) {
            return remove_probe_file(join_path(folder, probe), patience);
        }};
    return probe_new_names(by_path, names);
}

NamesProbed probe_new_names(const NameProbe& probe, const std::vector<std::string>& names) {
    ProbeFiles probes(probe);
    NamesProbed probed;
    std::vector<std::string> seen;
    for (const std::string& name : names) {
        const std::string specials = special_characters(name);
        if (specials.empty() || std::find(seen.begin(), seen.end(), specials) != seen.end()) {
            continue;
        }
        seen.push_back(specials);
        if (probes.take(name_probe(specials)) == 0) {
            continue;
        }
        if (!takes_plain_files(probes)) {
            break;
        }
        // Asked again now that the folder answers: the first refusal may have been the share's
        // passing answer to an earlier name.
        if (const int err = probes.take(name_probe(specials)); err != 0) {
            // And waited out, so that the run's next steps (removing its journal) are answered.
            takes_plain_files(probes);
            probed.refused = RefusedName{name, err};
            break;
        }
    }
    probed.left = probes.remove_left();
    return probed;
}

std::string left_probe_text(const std::string& path, int err) {
    return "Prüfdatei kann nicht entfernt werden: " + path + " (" + errno_text(err) + ")";
}

}  // namespace trelvane
