#include "merge/merge_history.h"

#include "journal/run_history.h"

namespace trelvane {

void keep_finished_merge(const ProjectRecord& target, const std::string& backup_path,
                         const std::vector<std::string>& copies, const std::string& log_path,
                         RunLog& log) {
    RunHistory history;
    history.kind = RunKind::merge;
    history.log_path = log_path;
    history.lsdx_path = target.lsdx;
    history.backup_path = backup_path;
    history.copies.reserve(copies.size());
    for (const std::string& copy : copies) {
        history.copies.push_back({copy, {}});
    }
    keep_finished_run(target.path, std::move(history), log);
}

}  // namespace trelvane
