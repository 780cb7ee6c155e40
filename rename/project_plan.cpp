#include "rename/project_plan.h"

#include <algorithm>
#include <cstdint>

#include "project/cleanup_list.h"
#include "project/paths.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

// The first eight bytes of a name, as unsigned bytes from the most significant on (zeros
// beyond its end): orders most names without comparing their text.
std::uint64_t leading_bytes(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < sizeof key; ++i) {
        key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return key;
}

struct KeyedEntry {
    std::uint64_t key;
    const FileRename* entry;
};

// In mapping order, or by old name: code-point order, which byte order is for UTF-8. The
// entries are ordered by pointer, so that no name is copied before its paths are made.
std::vector<Rename> renames_of(const std::string& folder, const FileMapping& mapping,
                               RenameOrder order) {
    std::vector<KeyedEntry> entries;
    entries.reserve(mapping.entries.size());
    for (const FileRename& entry : mapping.entries) {
        entries.push_back(
            {order == RenameOrder::by_old_name ? leading_bytes(entry.old_name) : 0, &entry});
    }
    if (order == RenameOrder::by_old_name) {
        std::stable_sort(
            entries.begin(), entries.end(), [](const KeyedEntry& a, const KeyedEntry& b) {
                return a.key != b.key ? a.key < b.key : a.entry->old_name < b.entry->old_name;
            });
    }
    std::vector<Rename> renames;
    renames.reserve(entries.size());
    for (const KeyedEntry& keyed : entries) {
        renames.push_back(rename_in_folder(folder, *keyed.entry));
    }
    return renames;
}

// The entries of folder ending in suffix, in listing order; none when it does not exist.
std::vector<std::string> listed_files(FolderSnapshot& snapshot, const std::string& folder,
                                      std::string_view suffix) {
    std::vector<std::string> names;
    for (const std::string& name : snapshot.entries_of(folder)) {
        if (ends_with(name, suffix)) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

ProjectRenameJob plan_project_rename(const ProjectFolders& project,
                                     const std::vector<std::string>& cleanup_strings,
                                     const std::string& file_stamp, RenameOrder order) {
    FolderSnapshot snapshot;
    return plan_project_rename(project, cleanup_strings, file_stamp, order, snapshot);
}

ProjectRenameJob plan_project_rename(const ProjectFolders& project,
                                     const std::vector<std::string>& cleanup_strings,
                                     const std::string& file_stamp, RenameOrder order,
                                     FolderSnapshot& snapshot) {
    const std::string root_name = base_name(project.root);
    CleanedName cleaned = clean_cluster_name(root_name, cleanup_strings);
    const FileMapping lsd =
        get_file_mapping(listed_files(snapshot, project.pointcloud, ".lsd"), "lsd", root_name);
    const FileMapping png =
        project.preview
            ? get_file_mapping(listed_files(snapshot, *project.preview, ".png"), "png", root_name)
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
