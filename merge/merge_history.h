#pragma once

#include <string>
#include <vector>

#include "journal/run_history.h"
#include "project/project_record.h"
#include "project/run_log.h"

namespace trelvane {

// The history of a merge run that ended with the target LSDX saved, before its stamps, copy
// sizes and times and fingerprint are taken.
RunHistory finished_merge_history(const ProjectRecord& target, const std::string& backup_path,
                                  const std::vector<std::string>& copies,
                                  const std::string& log_path);

// Keeps a merge run that ended with the target LSDX saved as the target's last finished run, so
// that it can be undone: every copy the run made and kept, the backup and the merge log. A
// history that cannot be written costs only the undo (see keep_finished_run). Never throws.
void keep_finished_merge(const ProjectRecord& target, const std::string& backup_path,
                         const std::vector<std::string>& copies, const std::string& log_path,
                         RunLog& log);

}  // namespace trelvane
