#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "project/cleanup_list.h"
#include "rename/scan_numbering.h"

namespace trelvane {

// Everything the information and preview texts of one single-project analysis show.
struct ProjectPreviewFacts {
    std::string root_name;  // also the scan prefix
    CleanedName cleaned;
    std::string pointcloud_name;
    std::string lsdx_name;
    bool has_preview_folder = false;
    std::string backup_name;
    std::vector<FileRename> lsd_renames;  // in the order shown, the plan's order
    std::vector<FileRename> png_renames;
    ScanNameMapping scan_names;
    std::vector<std::string> conflicts;            // renames that would replace a file
    std::vector<std::string> leftover_temp_files;  // full paths, left by an interrupted run
    std::size_t plan_size = 0;
    std::string log_path;
};

// The six lines of the information text, without a final line break.
std::string single_project_info_text(const ProjectPreviewFacts& facts);

// The preview text, every line ended by a line break. Leftover temporary names head it with a
// warning block of their own, before everything else.
std::string single_project_preview_text(const ProjectPreviewFacts& facts);

// "Clustername: {root name} → {cluster name}", the form shared by the texts and the log.
std::string cluster_name_line(const std::string& root_name, const std::string& cluster_name);

}  // namespace trelvane
