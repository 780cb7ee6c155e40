#include "rename/batch_search.h"

#include <exception>

#include "project/discovery.h"
#include "rename/batch_texts.h"

namespace trelvane {

BatchSearch search_batch_projects(const std::string& main_folder,
                                  const std::vector<std::string>& cleanup_strings) {
    BatchSearch search;
    try {
        discover_batch_projects(main_folder, cleanup_strings, [&search](ProjectRecord record) {
            search.projects.push_back(std::move(record));
        });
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
