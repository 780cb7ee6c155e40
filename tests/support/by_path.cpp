/*
 * Lets file operations that work on an open folder and a bare name be called with whole paths, by
 * opening each path's parent folder and passing on its last part.
 */
#include "tests/support/by_path.h"

#include "project/errors.h"
#include "project/folder_files.h"
#include "project/lsdx_document.h"
#include "project/open_folder.h"
#include "project/paths.h"

namespace trelvane::testing {

namespace {

OpenFolder folder_of(const std::string& path) {
    return open_folder(parent_folder(path), LastLink::follow);
}

}  // namespace

void rename_no_replace_by_path(const std::string& from, const std::string& to) {
    rename_no_replace_at(folder_of(from), base_name(from), folder_of(to), base_name(to));
}

void copy_new_file_by_path(const std::string& from, const std::string& to) {
    // A false result means the target name is in use; throwing keeps a test from going on with the
    // wrong file.
    if (!copy_file_if_free_at(folder_of(from), base_name(from), folder_of(to), base_name(to))) {
        throw Error("taken: " + to);
    }
}

std::string make_lsdx_backup_by_path(const std::string& lsdx_path, const std::string& file_stamp,
                                     CopySync sync) {
    const OpenFolder folder = folder_of(lsdx_path);
    const std::string name = base_name(lsdx_path);
    // The backup comes back as a bare name, which path_of joins to the folder again.
    return folder.path_of(make_lsdx_backup_at(folder, name, folder, name, file_stamp, sync));
}

}  // namespace trelvane::testing
