#pragma once

#include <string_view>

namespace trelvane {

// Names that only an interrupted run leaves in a project. They stand here together so that they
// can follow the constants of the modules that write them.

// A file renamed in the first phase of a two-phase rename: "{file name}_temp_{digits}".
inline constexpr std::string_view temporary_rename_marker = "_temp_";
// A merge copy not yet moved to its final name, in the target's point-cloud or Previews folder.
inline constexpr std::string_view merge_copy_prefix = ".trelvane-kopie-";
// The journal of a run, in the project root folder, while the run is not finished.
inline constexpr std::string_view run_journal_name = ".trelvane-lauf.journal";

bool is_temporary_rename_name(std::string_view name);
bool is_merge_copy_name(std::string_view name);

}  // namespace trelvane
