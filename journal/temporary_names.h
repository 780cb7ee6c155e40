#pragma once

#include <string_view>

namespace trelvane {

// The temporary names runs give files of the project, in one place so that a record naming one
// can be checked against what a run could have made.

// What a two-phase rename puts between a file's name and the stamp of its temporary name:
// "{file name}_temp_{temp stamp}".
inline constexpr std::string_view temp_marker = "_temp_";

// Copies stand under names starting with this until they are complete, so a copy that was cut
// off (a killed program, a power loss) is found by its name and never taken for a scan file.
inline constexpr std::string_view merge_copy_temp_prefix = ".trelvane-kopie-";

}  // namespace trelvane
