#pragma once

#include <string>

#include "project/file_io.h"

namespace trelvane::testing {

// The by-name file layer for tests that set files up by their paths: each call opens the
// folders of its paths (links followed, as the paths lead) and goes by bare names from there.

// rename_no_replace_at from one path to another.
void rename_no_replace_by_path(const std::string& from, const std::string& to);

// copy_file_if_free_at from one path to another; throws Error when to is taken.
void copy_new_file_by_path(const std::string& from, const std::string& to);

// make_lsdx_backup_at for the LSDX at lsdx_path, from and into its own folder; returns the
// backup's path.
std::string make_lsdx_backup_by_path(const std::string& lsdx_path, const std::string& file_stamp,
                                     CopySync sync = CopySync::now);

}  // namespace trelvane::testing
