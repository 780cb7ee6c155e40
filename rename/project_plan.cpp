#include "rename/project_plan.h"

#include <algorithm>

#include "project/cleanup_list.h"
#include "project/discovery.h"
#include "project/paths.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

// Code-point order of the old names, which byte order is for UTF-8.
std::vector<FileRename> in_order(std::vector<FileRename> entries, RenameOrder order) {
    if (order == RenameOrder::by_old_name) {
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const FileRename& a, const FileRename& b) { return a.old_name < b.old_name; });
    }
    return entries;
}

std::vector<Rename> renames_of(const std::string& folder, const FileMapping& mapping,
                               RenameOrder order) {
    return renames_in_folder(folder, {in_order(mapping.entries, order), mapping.width});
}

}  // namespace

ProjectRenameJob plan_project_rename(const ProjectFolders& project,
                                     const std::vector<std::string>& cleanup_strings,
                                     const std::string& file_stamp, RenameOrder order) {
    const std::string root_name = base_name(project.root);
    CleanedName cleaned = clean_cluster_name(root_name, cleanup_strings);
    const FileMapping lsd =
        get_file_mapping(get_files(project.pointcloud, ".lsd"), "lsd", root_name);
    const FileMapping png =
        project.preview ? get_file_mapping(get_files(project.preview, ".png"), "png", root_name)
                        : FileMapping{{}, lsd.width};
    ProjectRenameJob job;
    job.pointcloud = project.pointcloud;
    job.preview = project.preview;
    job.lsdx_path = project.lsdx;
    job.file_stamp = file_stamp;
    job.lsd_renames = renames_of(project.pointcloud, lsd, order);
    if (project.preview) {
        job.png_renames = renames_of(*project.preview, png, order);
    }
    job.params = {std::move(cleaned.cluster_name), root_name, std::move(cleaned.removed_strings),
                  lsd.width, png.width};
    job.journal = JournalSettings{project.root, RunKind::single_project};
    return job;
}

}  // namespace trelvane
