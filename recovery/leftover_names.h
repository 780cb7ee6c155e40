#pragma once

#include <string_view>

#include "rename/leftover_temp_names.h"

namespace trelvane {

// Names that only an interrupted run leaves in a project, told by the constants of the modules
// that write them: a file between the phases of a two-phase rename (is_temporary_rename_name,
// the renaming module's rule) and a merge copy not yet moved to its final name.
bool is_merge_copy_name(std::string_view name);

}  // namespace trelvane
