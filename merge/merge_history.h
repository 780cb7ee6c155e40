#pragma once

#include <string>
#include <vector>

#include "journal/run_history.h"
#include "project/project_record.h"

namespace trelvane {

// The history of a merge run that ended with the target LSDX saved, before its stamps, copy
// sizes and times and fingerprint are taken.
RunHistory finished_merge_history(const ProjectRecord& target, const std::string& backup_path,
                                  const std::vector<std::string>& copies,
                                  const std::string& log_path);

}  // namespace trelvane
