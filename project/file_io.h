#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace trelvane {

// All functions throw Error with a German message naming the file.

std::string read_whole_file(const std::string& path);

// Writes all bytes, going on after partial writes and interruptions. Returns 0, or the errno of
// the failed write; it throws nothing, so callers decide how a failure is reported.
int write_all(int fd, std::string_view bytes);

// Writes a temporary file in the target's folder, flushes and syncs it, gives it the old file's
// permission bits and renames it over the target. A path that is a symbolic link stays a link;
// the write goes to the link's target. On failure the temporary file is removed and the old
// file is untouched.
void write_file_atomically(const std::string& path, std::string_view bytes);

// Copies through links with permission bits, access and modification times, and syncs the
// copy. The target is created exclusively: an existing file is never replaced. A partly
// written copy is removed.
void copy_file_exclusive(const std::string& from, const std::string& to);
// The same, but returns false without copying when the target exists already.
bool copy_file_if_free(const std::string& from, const std::string& to);

// Hands on the number of bytes each step of a copy has written.
using CopyProgress = std::function<void(std::uint64_t bytes)>;

// Copies from (through links) to temporary, created exclusively, which takes from's permission
// bits and access and modification times. The copy is not synced: callers that copy many files
// make them durable together with sync_file_system and only then give them their names with
// rename_no_replace, so that a name never holds a torn copy, not even after a power loss. A name
// that appeared meanwhile makes the copy fail instead of being replaced. On failure nothing of
// the copy is left. A failure names from and destination, the name the copy is meant to take.
void copy_file_to_temporary(const std::string& from, const std::string& temporary,
                            const std::string& destination, const CopyProgress& on_progress = {});

// Writes everything cached for the file system that holds path to its device (syncfs).
void sync_file_system(const std::string& path);

// Renames without ever replacing an existing entry (renameat2 with RENAME_NOREPLACE, or link
// and unlink where the file system lacks it).
void rename_no_replace(const std::string& from, const std::string& to);

namespace detail {
// The way rename_no_replace takes on file systems without RENAME_NOREPLACE; exposed for tests.
void rename_without_noreplace_flag(const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace trelvane
