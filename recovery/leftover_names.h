#pragma once

#include <string_view>

namespace trelvane {

// Names that only an interrupted run leaves in a project, told by the constants of the modules
// that write them: a file between the phases of a two-phase rename ("{file name}_temp_{digits}")
// and a merge copy not yet moved to its final name.
bool is_temporary_rename_name(std::string_view name);
bool is_merge_copy_name(std::string_view name);

}  // namespace trelvane
