#pragma once

#include <sys/stat.h>

#include "project/file_io.h"

namespace trelvane::file_io_detail {

// The pieces of file_io.cpp that the by-name file layer (folder_files.cpp) shares; platform
// part only.

// Copies the bytes from one descriptor to the other (copy_file_range, or reading where the disk
// cannot). 0 or an errno value.
int copy_descriptor_contents(int from, int to, const CopyProgress* on_progress);
// The source's permission bits and times where the disk keeps them. 0 or an errno value.
int give_mode_and_times(int fd, const struct stat& source);
// Permission bits where the disk keeps them. 0 or an errno value.
int give_mode(int fd, mode_t mode);
// 0666 less the umask, as a new file gets.
mode_t new_file_mode();

}  // namespace trelvane::file_io_detail
