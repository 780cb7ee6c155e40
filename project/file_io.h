#pragma once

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

// Renames without ever replacing an existing entry (renameat2 with RENAME_NOREPLACE, or link
// and unlink where the file system lacks it).
void rename_no_replace(const std::string& from, const std::string& to);

namespace detail {
// The way rename_no_replace takes on file systems without RENAME_NOREPLACE; exposed for tests.
void rename_without_noreplace_flag(const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace trelvane
