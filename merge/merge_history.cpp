/*
 * Builds the history record of a finished merge purely from the paths it is handed, touching no
 * file on disk.
 */
#include "merge/merge_history.h"

#include "journal/run_history.h"

namespace trelvane {

RunHistory finished_merge_history(const ProjectRecord& target, const std::string& backup_path,
                                  const std::vector<std::string>& copies,
                                  const std::string& log_path) {
    RunHistory history;
    history.kind = RunKind::merge;
    history.log_path = log_path;
    history.lsdx_path = target.lsdx;
    history.backup_path = backup_path;
    history.copies.reserve(copies.size());
    for (const std::string& copy : copies) {
        // Keeps the order of copies; the empty braces leave the entry's second member at its
        // default for a later step.
        history.copies.push_back({copy, {}});
    }
    return history;
}

}  // namespace trelvane
