#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "project/file_io.h"
#include "project/file_stat.h"
#include "project/platform_seam.h"

namespace trelvane::file_io_detail {

// The pieces of file_io.cpp that the by-name file layer (folder_files.cpp) shares; platform
// part only.

// 0 for a call that succeeded, else the errno it left.
inline int errno_unless(bool succeeded) {
    return succeeded ? 0 : errno;
}

// call (0 or an errno value) made again while it answers one of passing, until longest has gone
// by:
// share clients answer some errors for a while only (smbnetfs: EIO for the whole share after a
// refused name, EBUSY for a file it has not let go of since its close). The last answer. A
// test bounds the wait by tries through the seam (platform_seam::passing_answer_tries).
template <typename Call>
int retried_while(std::initializer_list<int> passing, std::chrono::milliseconds longest,
                  std::chrono::milliseconds pause, Call call) {
    const auto passes = [passing](int err) {
        return std::find(passing.begin(), passing.end(), err) != passing.end();
    };
    if (const int tries = platform_seam::passing_answer_tries().load(); tries > 0) {
        int err = call();
        for (int tried = 1; tried < tries && passes(err); ++tried) {
            err = call();
        }
        return err;
    }
    const auto end = std::chrono::steady_clock::now() + longest;
    while (true) {
        const int err = call();
        if (!passes(err) || std::chrono::steady_clock::now() > end) {
            return err;
        }
        std::this_thread::sleep_for(pause);
    }
}

// The device and inode of the open folder. 0 or an errno value.
int folder_identity_or_errno(int fd, FolderIdentity& identity);
// The open folder, then each folder above it up to the file system's root, found through ".."
// from the descriptor (never a path's text), each told to visit until it answers true. Bounded:
// a file system whose ".." never reaches a fixed point ends the walk. 0 or an errno value.
int walk_up_from(int folder, const std::function<bool(const FolderIdentity&)>& visit);

// Copies the bytes from one descriptor to the other (copy_file_range, or reading where the disk
// cannot). 0 or an errno value.
int copy_descriptor_contents(int from, int to, const CopyProgress* on_progress);
// Fills a new copy from source: its bytes, source's permission bits and times where the disk
// keeps them, then its writeback started (CopySync::by_caller) or its sync (path names it for
// the seam), and closes it. 0 or an errno value; the caller removes a failed copy.
int fill_copy(int source, FileDescriptor& target, const struct stat& info, CopySync sync,
              const std::string& path);
// The source's permission bits and times where the disk keeps them. 0 or an errno value.
int give_mode_and_times(int fd, const struct stat& source);
// Permission bits where the disk keeps them. 0 or an errno value.
int give_mode(int fd, mode_t mode);
// 0666 less the umask, as a new file gets.
mode_t new_file_mode();
// Every byte of an open file whose size was size when opened (it may have grown since); path
// names it in the error thrown when a read fails.
std::string read_descriptor_contents(int fd, off_t size, const std::string& path);
// Switches a log opened plain to appending (seeks_to_end false), or, where the disk refuses,
// sets seeks_to_end: the caller then seeks before each write. An SMB client (smbnetfs) fails an
// open with O_APPEND only after seconds, then answers every call on the share with EIO for a
// while, so the log is never opened with it.
void switch_to_appending(int fd, bool& seeks_to_end);
// The names of an open folder listing, "." and ".." left out. 0 or an errno value.
int read_folder_entries(DIR* dir, std::vector<std::string>& names);
// The status the file layer tells of an entry examined by stat, lstat or fstatat.
FileStatus file_status_of(const struct stat& info);

}  // namespace trelvane::file_io_detail
