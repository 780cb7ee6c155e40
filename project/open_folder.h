#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "project/file_descriptor.h"
#include "project/file_stat.h"

namespace trelvane {

// A folder held open by its descriptor: every step of a run names a file by this folder and a
// bare name, so a folder swapped for a link after it was opened cannot steer the step
// elsewhere. The path is kept for messages and for the platform seam, whose faults match the
// joined path; the device and inode, taken once at the opening, tell what the folder is.
class OpenFolder {
  public:
    OpenFolder() = default;
    OpenFolder(FileDescriptor fd, std::string path);
    OpenFolder(OpenFolder&&) noexcept = default;
    OpenFolder& operator=(OpenFolder&&) noexcept = default;

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Device and inode of the opened folder; none where the system could not tell them.
    const std::optional<FolderIdentity>& identity() const { return identity_; }
    // "{path}/{name}", as messages and the seam name the entry.
    std::string path_of(std::string_view name) const;
    // Names the folder in messages and for the seam as the run spells it.
    void set_path(std::string path) { path_ = std::move(path); }

  private:
    FileDescriptor fd_;
    std::string path_;
    std::optional<FolderIdentity> identity_;
};

// Whether the last component of a folder opened by its path may be a link. The root of a run is
// the folder the user named (a batch entry may be a link that stays in the main folder), so it
// is followed there; every folder below it is opened beneath it instead.
enum class LastLink { refuse, follow };

// Opens the folder at path (O_DIRECTORY | O_CLOEXEC, and O_NOFOLLOW unless follow). Throws
// Error naming the folder.
OpenFolder open_folder(const std::string& path, LastLink last = LastLink::refuse);
// The same; 0 or an errno value.
int open_folder_or_errno(const std::string& path, LastLink last, OpenFolder& folder);
// The same; none where nothing, or no folder, stands at path.
std::optional<OpenFolder> open_folder_if_present(const std::string& path, LastLink last);

// How a folder beneath another may be reached: through links that stay beneath it (a project's
// point-cloud folder linked to another folder of the project works as any folder), or through
// no link at all (the tool's own folders).
enum class LinksBeneath { allowed, refused };

// The answer of open_beneath: the folder, or the errno of the failure. EXDEV (or ELOOP under
// LinksBeneath::refused) means the way leads out of parent or through a refused link.
struct BeneathResult {
    OpenFolder folder;
    int err = 0;
};

// Opens the folder at relative (one or more components, no leading '/') beneath parent, never
// leaving it: openat2 with RESOLVE_BENEATH (and RESOLVE_NO_SYMLINKS where links are refused).
// Where the kernel lacks openat2, or refuses an absolute link that still lies beneath, the
// folder is opened by its joined path and then accepted only when parent is one of the folders
// above it (found through "..", not through the text). The folder's path for messages is
// parent's path joined with relative.
BeneathResult open_beneath(const OpenFolder& parent, std::string_view relative,
                           LinksBeneath links = LinksBeneath::allowed);

// The same (links allowed) for looking names up in the folder only: it opens where entering is
// allowed and listing is not, and the descriptor serves no listing, read or sync.
BeneathResult open_beneath_to_look_up(const OpenFolder& parent, std::string_view relative);

// Opens the folder at relative beneath from, a folder opened beneath root, through links that
// stay in root: what from holds now is what is opened, whatever its path names meanwhile. The
// answer as open_beneath gives it; the path is from's joined with relative.
BeneathResult open_within(const OpenFolder& root, const OpenFolder& from,
                          std::string_view relative);

// The real path of the open folder, or of the entry name in it with its links followed, as the
// system names it now (through the descriptor, never the folder's path); none where it cannot
// be told.
std::optional<std::string> real_path_of(const OpenFolder& folder);
std::optional<std::string> real_path_at(const OpenFolder& folder, std::string_view name);

// A second descriptor of the same folder, with the same path. Throws Error naming it.
OpenFolder duplicate(const OpenFolder& folder);

// The device and inode of the open folder. Throws Error naming it.
FolderIdentity identity_of(const OpenFolder& folder);

}  // namespace trelvane
