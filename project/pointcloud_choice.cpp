/*
 * Picks a project's point-cloud folder from a list of names without touching the disk. The exact
 * expected name is searched through the whole list before the suffix alone may decide.
 */
#include "project/pointcloud_choice.h"

#include <algorithm>

namespace trelvane {

std::string expected_pointcloud_name(std::string_view project_name) {
    return project_name.empty() ? std::string()
                                : std::string(project_name) + std::string(pointcloud_suffix);
}

bool may_be_pointcloud_name(std::string_view name) {
    return name.ends_with(pointcloud_suffix);
}

std::optional<std::string> choose_pointcloud_folder(std::string_view project_name,
                                                    const std::vector<std::string>& folder_names) {
    const std::string expected = expected_pointcloud_name(project_name);
    // Without a project name even a folder with the right suffix is not taken.
    if (expected.empty()) {
        return std::nullopt;
    }
    if (std::find(folder_names.begin(), folder_names.end(), expected) != folder_names.end()) {
        return expected;
    }
    // For project "P", the list "A_PointCloud", "P_PointCloud" has already returned the second;
    // "A_PointCloud", "B_PointCloud" gives the first here.
    const auto first =
        std::find_if(folder_names.begin(), folder_names.end(),
                     [](const std::string& name) { return may_be_pointcloud_name(name); });
    return first != folder_names.end() ? std::optional(*first) : std::nullopt;
}

}  // namespace trelvane
