#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rename/project_rename.h"

namespace trelvane {

// Where one project's pieces lie, as discovery found them.
struct ProjectFolders {
    std::string root;  // project root folder as entered; its base name is the root name
    std::string pointcloud;
    std::string lsdx;
    std::optional<std::string> preview;  // none when the project has no preview folder
};

// The single-project plan lists renames by old file name (10.lsd before 2.lsd); the batch
// renames in mapping order, by ascending scan number.
enum class RenameOrder { by_scan_number, by_old_name };

// The job of one project: the root name is the scan prefix and, cleaned by the cleanup list,
// the cluster name; the ".lsd" entries of the point-cloud folder and the ".png" entries of the
// preview folder, in listing order, give the mappings and widths (without a preview folder the
// PNG width is the LSD width). Writes no text and no log; throws Error when a folder cannot be
// listed.
ProjectRenameJob plan_project_rename(const ProjectFolders& project,
                                     const std::vector<std::string>& cleanup_strings,
                                     const std::string& file_stamp, RenameOrder order);

// The same, with the folders listed through snapshot: a run carried out at once, as in the
// batch, can then go by the listing the plan was made from instead of listing them again.
ProjectRenameJob plan_project_rename(const ProjectFolders& project,
                                     const std::vector<std::string>& cleanup_strings,
                                     const std::string& file_stamp, RenameOrder order,
                                     FolderSnapshot& snapshot);

}  // namespace trelvane
