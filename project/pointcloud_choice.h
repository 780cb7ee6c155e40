#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

inline constexpr std::string_view pointcloud_suffix = "_PointCloud";

// Which folder of a project's root is its point-cloud folder, decided on names alone: discovery
// (by path) and the run (beneath the opened root) each list the root their own way and ask here.

// "{project name}_PointCloud", the name the point-cloud folder normally has; empty for a
// project without a name (the root "/"). A folder of this name is chosen whatever else the root
// lists, so a caller that finds one need not list the root.
std::string expected_pointcloud_name(std::string_view project_name);

// Whether a listed name may be chosen: only such entries need be asked whether they are folders.
bool may_be_pointcloud_name(std::string_view name);

// The point-cloud folder among the names of the folders listed in the root (links to folders
// included), in listing order: the expected name, else the first name ending in "_PointCloud".
// None for a project without a name, or where no name qualifies.
std::optional<std::string> choose_pointcloud_folder(std::string_view project_name,
                                                    const std::vector<std::string>& folder_names);

}  // namespace trelvane
