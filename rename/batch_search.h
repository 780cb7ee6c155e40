#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "project/project_record.h"

namespace trelvane {

// What one search of the batch renamer found.
struct BatchSearch {
    std::vector<ProjectRecord> projects;  // in listing order; those found before an error
    std::optional<std::string> error;     // the listing failure that ended the search early
    // One line per entry left out because it is a link to a folder outside the main folder
    // (batch_link_skipped_text), in listing order; the run logs them again.
    std::vector<std::string> skipped;
};

// The batch discovery over a main folder that passed is_existing_folder_entry. Never throws:
// a folder that cannot be listed ends the search, and the records found before it stay.
// A project that holds the journal of an interrupted run has the status interrupted.
BatchSearch search_batch_projects(const std::string& main_folder,
                                  const std::vector<std::string>& cleanup_strings);

// The same search over the one folder of a record found before, for a project whose files
// changed since (its interrupted run was recovered): none when it is no longer a project.
BatchSearch search_batch_project_again(const ProjectRecord& record,
                                       const std::vector<std::string>& cleanup_strings);

// "{count} Trelvane-Projekte gefunden." or, for none, "Keine Trelvane-Projekte gefunden.".
std::string projects_found_text(std::size_t count);

}  // namespace trelvane
