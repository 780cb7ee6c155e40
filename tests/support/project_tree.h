#pragma once

#include <map>
#include <string>
#include <vector>

namespace trelvane::testing {

// An LSDX text with one registration, one cluster named cluster_name and one scan per name,
// each with "lsd" and "preview" references "<name>.lsd" and "Previews/<name>.png".
std::string make_lsdx_text(const std::vector<std::string>& scan_names,
                           const std::string& cluster_name = "Cluster");

struct ProjectShape {
    int scans = 0;          // numbered scans 1..scans
    bool previews = true;   // a "Previews" folder with one PNG per scan
    std::string lsdx_name;  // default "<root name>.lsdx"
    std::string lsdx_text;  // default make_lsdx_text of the scan numbers
};

ProjectShape with_scans(int scans, bool previews = true, std::string lsdx_text = {});

// Builds "<parent>/<root_name>/<root_name>_PointCloud" with "<n>.lsd" files, previews and the
// LSDX file. Returns the project root folder.
std::string make_project(const std::string& parent, const std::string& root_name,
                         const ProjectShape& shape);

std::string pointcloud_of(const std::string& root);

// Every entry under a folder, sorted, each file followed by "=" and its content: equal
// snapshots show that nothing on disk changed.
std::vector<std::string> tree_snapshot(const std::string& folder);

// The tree snapshot of a project without what every run adds, the LSDX backup and the project
// log: equal for a project that a run left, or took back to, as it was.
std::vector<std::string> scans_and_lsdx(const std::string& root);

// Every file under the root with its bytes, by path relative to the root, logs and LSDX backups
// aside: what a run and its rollback must leave as it was.
std::map<std::string, std::string> files_of(const std::string& root);

// Entry names of a folder, sorted, for comparisons that must not depend on listing order.
std::vector<std::string> sorted_entries(const std::string& folder);

}  // namespace trelvane::testing
