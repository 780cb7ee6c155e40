/*
 * Gathers the paths of the tool's own files in one list and turns the first symbolic link among
 * them into a refusal, which takes precedence over one for the project's folders and LSDX.
 */
#include "journal/own_files.h"

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/links.h"
#include "project/paths.h"
#include "project/run_log.h"

namespace trelvane {

std::array<std::string, 3> own_file_paths(const std::string& project_root) {
    return {journal_path(project_root), run_history_path(project_root),
            join_path(project_root, project_log_file_name)};
}

std::optional<std::string> own_file_link_in(const std::string& project_root) {
    // With several links the order of the list decides which one is reported: journal, then
    // history, then log.
    for (const std::string& path : own_file_paths(project_root)) {
        if (is_symbolic_link(path)) {
            return own_file_link_message(path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> project_link_refusal(const std::string& root,
                                                const std::string& pointcloud,
                                                const std::optional<std::string>& preview,
                                                const std::string& lsdx) {
    // A refusal here ends the check, so find_link_out_of_project is not called.
    if (std::optional<std::string> own = own_file_link_in(root)) {
        return own;
    }
    return find_link_out_of_project(root, pointcloud, preview, lsdx);
}

}  // namespace trelvane
