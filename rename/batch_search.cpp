/*
 * Collects the projects for a batch run and turns exceptions of the discovery into the error text
 * of the BatchSearch. Both searches pass each record through marked, so a project with a journal
 * carries the status interrupted whether it was found in the full search or read again alone.
 */
#include "rename/batch_search.h"

#include <exception>

#include "journal/journal_refusal.h"
#include "project/discovery.h"
#include "rename/batch_texts.h"

namespace trelvane {

namespace {

// A project that holds a journal is shown as interrupted from the start, so that no front
// offers it as an ordinary project before its run is recovered.
ProjectRecord marked(ProjectRecord record) {
    if (journal_refusal(record.path)) {
        record.status = RecordStatus::interrupted;
    }
    return record;
}

}  // namespace

BatchSearch search_batch_projects(const std::string& main_folder,
                                  const std::vector<std::string>& cleanup_strings) {
    BatchSearch search;
    try {
        discover_batch_projects(
            main_folder, cleanup_strings,
            [&search](ProjectRecord record) {
                // Stored as soon as it is found, so an exception later in the listing leaves the
                // earlier records in place.
                search.projects.push_back(marked(std::move(record)));
            },
            [&search](std::string line) { search.skipped.push_back(std::move(line)); });
    } catch (const std::exception& error) {
        search.error = error.what();
    }
    return search;
}

BatchSearch search_batch_project_again(const ProjectRecord& record,
                                       const std::vector<std::string>& cleanup_strings) {
    BatchSearch search;
    try {
        // No record and no error together mean that the folder was read but is no longer a
        // project.
        if (std::optional<ProjectRecord> found =
                read_batch_project(record.path, record.name, cleanup_strings)) {
            search.projects.push_back(marked(std::move(*found)));
        }
    } catch (const std::exception& error) {
        search.error = error.what();
    }
    return search;
}

std::string projects_found_text(std::size_t count) {
    if (count == 0) {
        return std::string(batch_texts::none_found);
    }
    return std::to_string(count) + " Trelvane-Projekte gefunden.";
}

}  // namespace trelvane
