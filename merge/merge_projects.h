#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "project/project_record.h"

namespace trelvane {

// The check before an analysis or a search: the entry is not empty and names an existing folder.
bool names_existing_folder(const std::string& entry);

enum class TargetOutcome {
    invalid_entry,  // empty, or no existing folder: nothing changes
    no_pointcloud,  // the target record is cleared
    no_lsdx,        // the target record is cleared
    analysed,       // record set
    failed,         // a folder could not be listed: nothing changes, error says why
};

struct TargetAnalysis {
    TargetOutcome outcome = TargetOutcome::failed;
    std::optional<ProjectRecord> record;  // analysed only
    std::string error;                    // failed only
};

// The merger's target analysis of the entry's text. Never throws.
TargetAnalysis analyze_merge_target(const std::string& entry);

// "✓ {name} | Scans: {scan_count} | LSD: {lsd_count} | PNG: {png_count}".
std::string target_info_text(const ProjectRecord& target);

enum class MergeMode { single, batch };

std::string_view source_prompt(MergeMode mode);

enum class SearchOutcome {
    invalid_entry,  // empty, or no existing folder: nothing changes
    not_a_project,  // single mode only: the folder is no project
    searched,       // found holds the number of records handed on
    failed,         // a folder could not be listed: records handed on so far stay
};

struct SourceSearch {
    SearchOutcome outcome = SearchOutcome::failed;
    std::size_t found = 0;
    std::string error;  // failed only
};

// The source search. Single mode takes the entry's folder itself, even when it is the target's.
// Batch mode takes the direct sub-folders sorted by byte value, skipping the one that is the
// same file-system object as the target's folder (when there is a target). Each record goes to
// on_record as soon as it is built. Never throws.
SourceSearch search_sources(const std::string& entry, MergeMode mode, const ProjectRecord* target,
                            const std::function<void(ProjectRecord)>& on_record);

// "{n} Quellprojekt(e) gefunden", or the text for none.
std::string source_info_text(std::size_t found);

}  // namespace trelvane
