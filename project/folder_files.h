#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/created_file.h"
#include "project/file_io.h"
#include "project/file_stat.h"
#include "project/no_replace_rename.h"
#include "project/open_folder.h"
#include "project/rename_way.h"

namespace trelvane {

// Every step of a run by an open folder and a bare name (no '/', not "." or ".."): a name with
// a slash would leave the folder, so each function throws Error on one before any call. Each
// call still asks the platform seam, by the joined path, so faults match as for paths. Messages
// name the joined path.

// Throws Error when name is no bare name.
void require_bare_name(std::string_view name);

// Renames between two open folders without ever replacing an existing entry, on every file
// system: the way of to's folder (project/rename_way.h; found once per folder, by a probe
// through its descriptor), stepping down to the next where the disk refuses one. Throws Error
// naming both paths; a taken new name fails before anything moves.
void rename_no_replace_at(const OpenFolder& from_folder, std::string_view from,
                          const OpenFolder& to_folder, std::string_view to);
// The way of the folder: kept for the folder (rename_way.h), found where not known yet by a
// probe file ".trelvane-weg-XXXXXX" renamed and removed again through the descriptor. A folder
// that cannot be probed (read-only, full) gets the first way, not kept; its renames then step
// down themselves where the disk refuses.
RenameWay rename_way_of(const OpenFolder& folder);
// The same, none where the folder cannot be probed.
std::optional<RenameWay> find_rename_way_at(const OpenFolder& folder);

// The first of names (new names in folder) whose characters the disk refuses, and the probes
// left, probed through the descriptor as probe_new_names (no_replace_rename.h) probes by path.
NamesProbed probe_new_names_at(const OpenFolder& folder, const std::vector<std::string>& names);

// Removes the entry (not a folder); one that is gone counts as removed. 0 or an errno value.
int remove_at_or_errno(const OpenFolder& folder, std::string_view name);

// Creates a new file exclusively (never through a link). 0 or an errno value.
int create_exclusive_at_or_errno(const OpenFolder& folder, std::string_view name,
                                 FileDescriptor& fd, unsigned mode = 0600);
// Creates a new empty file exclusively without opening it (mknodat): on FUSE disks one call to
// the driver instead of create and release. A disk without mknod gets the exclusive open.
// 0 or an errno value.
int make_empty_file_at_or_errno(const OpenFolder& folder, std::string_view name);
// Creates a new file from a name ending in "XXXXXX", which becomes its name. 0 or an errno.
int create_temporary_at_or_errno(const OpenFolder& folder, std::string& name_template,
                                 FileDescriptor& fd);
// Opens an existing regular file for reading, never through a link (ELOOP for a link, EISDIR
// for a folder). 0 or an errno value.
int open_reading_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd);
// Opens an existing file for writing, never through a link. 0 or an errno value.
int open_writing_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd);
// open_appending_or_errno by name: a log, created (0644) where missing, never through a link.
int open_appending_at_or_errno(const OpenFolder& folder, std::string_view name, FileDescriptor& fd,
                               bool& seeks_to_end);

// The whole file, never through a link: a link is refused with own_file_link_message. Throws
// Error naming the joined path.
std::string read_file_at(const OpenFolder& folder, std::string_view name);

// Whether the file name in folder (never through a link) holds the same bytes as the regular
// file at other (links followed: a merge source lies in another project); false when either
// cannot be read.
bool same_content_at(const OpenFolder& folder, std::string_view name, const std::string& other);

// Whether a modification time set on a new file in folder stays: not on the kernel's SMB
// client, whose server stamps a written file when the client finally closes it (seconds after
// close(2)), over the time set before. (A disk that keeps times coarser keeps them all the same.)
bool set_times_hold(const OpenFolder& folder);

// Of the entry itself (a link is not followed); 0 or an errno value.
int status_at_or_errno(const OpenFolder& folder, std::string_view name, FileStatus& status);
// The same; none when nothing stands there or it cannot be examined.
std::optional<FileStatus> status_at(const OpenFolder& folder, std::string_view name);
// True when the entry is a symbolic link; false when nothing stands there.
bool is_link_at(const OpenFolder& folder, std::string_view name);

// The names in the folder, "." and ".." left out. 0 or an errno value.
int list_folder_at_or_errno(const OpenFolder& folder, std::vector<std::string>& names);

// Makes the file's bytes durable (fsync of a descriptor of its own). Throws Error naming it.
void sync_file_at(const OpenFolder& folder, std::string_view name);
// Removes a file the caller made, for cleaning up after a failure: nothing is reported and the
// seam is not asked.
void discard_at(const OpenFolder& folder, std::string_view name) noexcept;
// Removes the placeholder the run made at to after its rename over it answered an error, but
// only while the file still stands under from: a share may answer an error for a rename its
// server carried out, and the name then holds the file, not the placeholder.
void discard_placeholder_unless_moved(const OpenFolder& from_folder, std::string_view from,
                                      const OpenFolder& to_folder, std::string_view to) noexcept;

// Creates the folder name in folder (mkdirat), never through a link: a folder already standing
// there counts as made, anything else there fails with EEXIST. 0 or an errno value.
int create_folder_at_or_errno(const OpenFolder& folder, std::string_view name);
// The same; throws Error naming the new folder.
void create_folder_at(const OpenFolder& folder, std::string_view name);

// Writes everything cached for the file system that holds the open folder to its device
// (syncfs through its descriptor). Throws Error naming the folder.
void sync_file_system(const OpenFolder& folder);

// Makes the folder's entries durable; 0 or an errno value.
int sync_folder_or_errno(const OpenFolder& folder);
// The same; throws Error naming the folder.
void sync_folder(const OpenFolder& folder);

// StagedFile by name: a temporary file beside name in the same folder, written, then synced,
// then renamed over name. A link at name is refused (own_file_link_message), when staged and
// again at the commit: the tool's own files and the project's files a run names are all
// replaced in their own folder. The temporary file goes again unless committed.
class StagedFileAt {
  public:
    StagedFileAt(const OpenFolder& folder, std::string_view name, std::string_view bytes);
    ~StagedFileAt() { discard(); }
    StagedFileAt(const StagedFileAt&) = delete;
    StagedFileAt& operator=(const StagedFileAt&) = delete;

    // Flushes and syncs the bytes. Throws Error naming the path.
    void sync();
    // Renames the synced file over name; the folder is not synced. Throws Error naming it.
    void commit();
    const std::string& path() const { return path_; }

  private:
    void discard() noexcept;

    const OpenFolder& folder_;
    std::string name_;
    std::string path_;  // joined, for messages and the seam
    std::string temp_;
    bool owns_temp_ = false;  // the temporary file stands and is the run's to remove
    FileDescriptor fd_;
};

// StagedFileAt synced, committed and its folder synced (a failing folder sync goes
// unreported: the file is in place).
void write_file_atomically_at(const OpenFolder& folder, std::string_view name,
                              std::string_view bytes);

// Copies from (never through a link) to a new file to, created exclusively, with from's
// permission bits, access and modification times, synced unless the caller syncs it; an
// existing file is never replaced: false without copying when to is taken. A partly written
// copy is removed. Throws Error naming both paths.
bool copy_file_if_free_at(const OpenFolder& from_folder, std::string_view from,
                          const OpenFolder& to_folder, std::string_view to,
                          CopySync sync = CopySync::now);

// Copies from to temporary, created exclusively, which takes from's permission bits and access
// and modification times; a from that is a link is refused ("ist ein Verweis"), so that no
// outside file is copied in through one. The copy is not synced (but on a FUSE disk, whose
// driver syncfs never reaches): callers that copy many files make them durable together with
// sync_file_system and only then give them their names with rename_no_replace_at, so that a
// name never holds a torn copy, not even after a power loss. A
// name that appeared meanwhile makes the copy fail instead of being replaced. On failure nothing
// of the copy is left. A failure names from and destination, the name the copy is meant to take.
void copy_file_to_temporary_at(const OpenFolder& from_folder, std::string_view from,
                               const OpenFolder& to_folder, std::string_view temporary,
                               const std::string& destination,
                               const CopyProgress& on_progress = {});

}  // namespace trelvane
