#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelvane {

// Size and modification time, nanoseconds included: a file a run made and nothing wrote to
// since still has both, while a rewrite or a touch changes at least one.
struct FileSizeAndTime {
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    bool operator==(const FileSizeAndTime&) const = default;
};

// Of the entry itself (a link is not followed); none when nothing stands at the path. Throws
// Error naming the file on any other failure.
std::optional<FileSizeAndTime> size_and_time_of(const std::string& path);

// Which folder a path names, whatever way it was written: through a link, with "..", with
// trailing slashes.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The folder the path names (links followed) first, then each folder above it up to the root
// of the file system, found through ".." and not through the path's text. Throws Error naming
// the folder when one cannot be opened.
std::vector<FolderIdentity> folder_and_ancestors(const std::string& path);

// Which file stands at a path (a link is not followed), for telling two links of one inode
// from two files.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    bool regular = false;
    bool same_file(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};
// None when nothing stands at the path or it cannot be examined.
std::optional<FileIdentity> identity_of(const std::string& path);

// What the system tells of an entry, for the checks that need more than one of the above.
enum class FollowLinks { no, yes };
struct FileStatus {
    FileIdentity identity;
    FileSizeAndTime size_and_time;
    bool folder = false;
    bool symbolic_link = false;
};
// Of the entry at path, or of the one its links lead to; 0 or an errno value.
int status_or_errno(const std::string& path, FollowLinks follow, FileStatus& status);
// The same; none when nothing stands there or it cannot be examined.
std::optional<FileStatus> status_of(const std::string& path, FollowLinks follow);

// The entry's real path with every link resolved; none when it cannot be resolved.
std::optional<std::string> real_path_of(const std::string& path);

// The names in a folder, "." and ".." left out, in the order the system gives them. Returns 0 or
// an errno value.
int list_folder_or_errno(const std::string& path, std::vector<std::string>& names);

// Where the link at path points, as written in it. Returns 0 or an errno value.
int read_link_or_errno(const std::string& path, std::string& target);

// Free bytes for this user on the file system of path; none when it cannot be asked.
std::optional<std::uint64_t> free_bytes(const std::string& path);

}  // namespace trelvane
