#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/project_record.h"

namespace trelvane {

// The check before an analysis or a search: the entry is not empty and names an existing folder.
bool names_existing_folder(const std::string& entry);

enum class TargetOutcome {
    invalid_entry,  // empty, or no existing folder: nothing changes
    no_pointcloud,  // the target record is cleared
    no_lsdx,        // the target record is cleared
    analysed,       // record set
    refused,        // a name the LSDX cannot hold: the target record is cleared, error says why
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
    refused,        // single mode only: the source is the target, lies inside it, contains it,
                    // was given before, or has a name the LSDX cannot hold; error names both
    failed,         // a folder could not be listed: records handed on so far stay
};

struct SourceSearch {
    SearchOutcome outcome = SearchOutcome::failed;
    std::size_t found = 0;
    std::string error;  // refused and failed only
    // Batch mode: one line for each project passed over besides the target itself ("Übersprungen:
    // ...").
    std::vector<std::string> skipped;
};

// The source search. Folders are compared by device and inode. Single mode takes the entry's
// folder itself unless it is the target's folder, lies inside it, contains it (when there is a
// target) or is one of given_before. Batch mode takes the direct sub-folders sorted by byte
// value, passing over the target's folder silently and such other folders with a line in
// skipped. A folder whose name the LSDX cannot hold is refused or passed over the same way.
// Each record goes to on_record as soon as it is built. Never throws.
SourceSearch search_sources(const std::string& entry, MergeMode mode, const ProjectRecord* target,
                            const std::function<void(ProjectRecord)>& on_record,
                            const std::vector<ProjectRecord>& given_before = {});

// The same checks over a whole list before a run: the refusal of the first source that is the
// target, lies inside it, contains it, repeats a source before it or has a name the LSDX cannot
// hold; none when the run may start.
std::optional<std::string> merge_sources_refusal(const ProjectRecord& target,
                                                 const std::vector<ProjectRecord>& sources);

// "{n} Quellprojekt(e) gefunden", or the text for none.
std::string source_info_text(std::size_t found);

}  // namespace trelvane
