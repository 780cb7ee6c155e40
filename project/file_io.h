#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "project/created_file.h"
#include "project/file_descriptor.h"

namespace trelvane {

class OpenFolder;

// All functions throw Error with a German message naming the file.

// Called first in each program's main: a write beyond the size limit of "ulimit -f" then fails
// with EFBIG like any other failed write, instead of the signal ending the program half-way
// through a run.
void ignore_file_size_signal();

std::string read_whole_file(const std::string& path);

// Writes all bytes, going on after partial writes and interruptions. Returns 0, or the errno of
// the failed write; it throws nothing, so callers decide how a failure is reported.
int write_all(int fd, std::string_view bytes);

// How a rewrite meets a path that is a symbolic link. A project file (the LSDX, whose links the
// analysis has found to stay inside the project) is written at the link's target and the link
// stays; the tool's own files are never written through a link: such a path is refused.
enum class LinkPolicy { write_through, refuse };

// read_whole_file for the tool's own records: a path that is a symbolic link is refused, never
// followed.
std::string read_own_file(const std::string& path);

// Writes a temporary file in the target's folder, flushes and syncs it, gives it the old file's
// permission bits and renames it over the target. A path that is a symbolic link is handled as
// links says. On failure the temporary file is removed and the old file is untouched.
void write_file_atomically(const std::string& path, std::string_view bytes,
                           LinkPolicy links = LinkPolicy::write_through);

// The steps of write_file_atomically one by one, so that a run can sync several new files
// together (their syncs then share the file system's commits) and give each its name only
// once all are durable. The temporary file goes again unless committed.
class StagedFile {
  public:
    // Writes bytes to the temporary file, with the old file's owner and permission bits, and
    // starts their writeback. Throws Error naming path, also when links refuses a link there.
    StagedFile(const std::string& path, std::string_view bytes,
               LinkPolicy links = LinkPolicy::write_through);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Flushes and syncs the bytes. Throws Error naming the path.
    void sync();
    // Renames the synced file over the target. Its folder is not synced: the caller syncs the
    // folders of all its changes at once. Throws Error naming the path; under LinkPolicy::refuse
    // also when a link appeared at the path since.
    void commit();
    // The entry commit replaces: the path itself, or the end of its link chain.
    const std::string& target() const { return target_; }

  private:
    std::string path_;
    std::string target_;
    std::string temp_;
    LinkPolicy links_;
    std::optional<CreatedFile> created_;  // the temporary file, once it exists
    FileDescriptor fd_;                   // closed before the file is removed
};

// Makes an open file's bytes durable (fsync, or fdatasync for its data alone); path names it
// for the platform's fault seam. Returns 0 or an errno value.
enum class SyncExtent { all, data };
int sync_descriptor_or_errno(int fd, const std::string& path, SyncExtent extent = SyncExtent::all);
// Removes a file; one that is gone already counts as removed. Returns 0 or an errno value.
int remove_file_or_errno(const std::string& path);

// Removes a file the caller made, for cleaning up after a failure: nothing is reported and the
// seam is not asked, since no run decides anything from it.
void discard_file(const std::string& path) noexcept;

// Creates a new file (mode 0600) from a template ending in "XXXXXX", which becomes its name.
// Returns 0 or an errno value.
int create_temporary_file_or_errno(std::string& path_template, FileDescriptor& fd);
// Opens an existing file for writing, never through a link. Returns 0 or an errno value.
int open_for_writing_or_errno(const std::string& path, FileDescriptor& fd);
// Opens (creates, mode 0644) a log for appending, never through a link. Where the disk refuses
// O_APPEND (some share clients) it stays open without and seeks_to_end is set: the caller then
// seeks before each write, so the log still only grows. Returns 0 or an errno value.
int open_appending_or_errno(const std::string& path, FileDescriptor& fd, bool& seeks_to_end);
// Creates the folder and any missing folder above it; one that stands already is no failure.
// Returns 0 or an errno value.
int create_folders_or_errno(const std::string& path);
// Moves the file offset to the end. Returns 0 or an errno value.
int seek_to_end_or_errno(int fd);

// Asks the system to start writing the file's cached bytes to its device, so that a sync that
// follows waits less and shares its commit with other files started before. A hint only.
void start_writeback(int fd) noexcept;
// Makes the file's bytes durable (fsync through a descriptor of its own). Throws Error.
void sync_file(const std::string& path);
// The same for a folder's entries.
void sync_folder_entries(const std::string& folder);
// The same, returning 0 or an errno value, for callers that name the failure themselves.
int sync_folder_entries_or_errno(const std::string& folder);

// The folders whose entries a run changed, each synced once before the run's stage is marked
// done or its journal goes.
class ChangedFolders {
  public:
    // The folder of the file at path.
    void add(const std::string& path);
    void add_folder(const std::string& folder) { folders_.insert(folder); }
    // A folder the run holds open, synced through its descriptor.
    void add_open(const OpenFolder& folder) { open_.insert(&folder); }
    // Throws Error naming the first folder that cannot be synced.
    void sync() const;

  private:
    std::set<std::string> folders_;
    std::set<const OpenFolder*> open_;
};

// Whether a copy (copy_file_if_free_at) is synced before it returns, or only has its writeback
// started: a caller that syncs it itself later lets that sync share a commit with its other
// files.
enum class CopySync { now, by_caller };

// Hands on the number of bytes each step of a copy has written.
using CopyProgress = std::function<void(std::uint64_t bytes)>;

}  // namespace trelvane
