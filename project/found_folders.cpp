#include "project/found_folders.h"

#include <algorithm>
#include <vector>

#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/paths.h"
#include "project/pointcloud_choice.h"

namespace trelvane {

namespace {

// The folder opened (or not) at name beneath root; none where nothing, or no folder, stands
// there.
FoundFolder found_as(const OpenFolder& root, std::string name, BeneathResult opened) {
    if (opened.err == ENOENT || opened.err == ENOTDIR || opened.err == ELOOP) {
        return {};
    }
    FoundFolder found{std::move(name), {}, std::move(opened.folder), opened.err};
    found.path = root.path_of(found.name);
    found.folder.set_path(found.path);
    return found;
}

FoundFolder look_beneath(const OpenFolder& root, std::string name) {
    BeneathResult opened = open_beneath(root, name);
    return found_as(root, std::move(name), std::move(opened));
}

// The "Previews" folder in the point-cloud folder of that name directly in the root, by that
// name beneath the root; none where none stands there.
FoundFolder find_previews_beneath(const OpenFolder& root, std::string_view pointcloud_name) {
    if (pointcloud_name.empty()) {
        return {};
    }
    return look_beneath(root, join_path(pointcloud_name, preview_folder_name));
}

}  // namespace

FoundFolder find_pointcloud_beneath(const OpenFolder& root) {
    const std::string project_name = base_name(root.path());
    const std::string expected = expected_pointcloud_name(project_name);
    if (expected.empty()) {
        return {};
    }
    // Chosen whatever else stands there, so the root's listing is not read.
    if (FoundFolder found = look_beneath(root, expected); found.found()) {
        return found;
    }
    std::vector<std::string> names;
    if (const int err = list_folder_at_or_errno(root, names); err != 0) {
        throw_file_error("Ordner kann nicht gelesen werden", root.path(), err);
    }
    std::vector<FoundFolder> folders;
    std::vector<std::string> folder_names;
    for (std::string& name : names) {
        if (may_be_pointcloud_name(name)) {
            if (FoundFolder found = look_beneath(root, std::move(name)); found.found()) {
                folder_names.push_back(found.name);
                folders.push_back(std::move(found));
            }
        }
    }
    const std::optional<std::string> chosen = choose_pointcloud_folder(project_name, folder_names);
    if (!chosen) {
        return {};
    }
    return std::move(
        *std::find_if(folders.begin(), folders.end(),
                      [&chosen](const FoundFolder& found) { return found.name == *chosen; }));
}

FoundFolder& pointcloud_in(const OpenFolder& root, ProjectFoldersFound& found) {
    if (!found.pointcloud) {
        found.pointcloud = find_pointcloud_beneath(root);
    }
    return *found.pointcloud;
}

FoundFolder& previews_in(const OpenFolder& root, ProjectFoldersFound& found) {
    if (!found.previews) {
        const FoundFolder& pointcloud = pointcloud_in(root, found);
        // Through the point-cloud folder found, not by its name in the root again.
        found.previews = pointcloud.opened()
                             ? found_as(root, join_path(pointcloud.name, preview_folder_name),
                                        open_within(root, pointcloud.folder, preview_folder_name))
                             : FoundFolder{};
    }
    return *found.previews;
}

std::optional<std::string> previews_to_open(const OpenFolder& root,
                                            const std::string& pointcloud_path, PreviewsOut out) {
    const FoundFolder previews = find_previews_beneath(root, base_name(pointcloud_path));
    if (!previews.found() || (previews.leads_out() && out == PreviewsOut::left_alone)) {
        return std::nullopt;
    }
    return join_path(pointcloud_path, preview_folder_name);
}

}  // namespace trelvane
