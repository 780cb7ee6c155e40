#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// Every temporary name the tool gives a file of a project, built and recognised here only, so
// that a record naming one can be checked against what a run could have made and recovery and
// check find exactly what a stopped run leaves behind.

// Two-phase renames (renaming run, undo, a merge undo's removals): "{file name}_temp_{stamp}".
inline constexpr std::string_view temp_marker = "_temp_";
// What follows the file name (or path) in its temporary name.
std::string temporary_suffix(std::string_view temp_stamp);
// "{source}_temp_{temp stamp}", source a bare name or a path.
std::string temporary_name(std::string_view source, std::string_view temp_stamp);
// The file name the entry had before, none for any other name. Renaming runs, undos and
// recoveries all give a file such a name between their phases, so the file name is any
// non-empty one.
std::optional<std::string_view> name_before_temporary_rename(std::string_view name);
bool is_temporary_rename_name(std::string_view name);

// Merge copies stand under names starting with this until they are complete, so a copy that
// was cut off (a killed program, a power loss) is found by its name and never taken for a scan.
inline constexpr std::string_view merge_copy_temp_prefix = ".trelvane-kopie-";
// "{prefix}{name}" for attempt 0, "{prefix}{attempt}-{name}" after; the name part is shortened
// so that any name fits.
std::string merge_copy_temp_name(std::string_view name, std::uint64_t attempt);
// Only the merge makes such names, so a copy under one is the run's own.
bool is_merge_copy_name(std::string_view name);

// An atomic save (the LSDX, the history) writes ".{file name, shortened}.tmp-XXXXXX" beside its
// file: the template for mkstemp, and whether a folder entry is one left by a stopped save.
std::string save_temp_template(std::string_view file_name);
bool is_save_temp_name(std::string_view entry, std::string_view file_name);

// A journal's plan is written to "{journal name}.tmp-XXXXXX" in the root before it is renamed
// into place.
std::string plan_temp_template(std::string_view journal_name);
bool is_plan_temp_name(std::string_view entry, std::string_view journal_name);

// A folder's rename way is found with ".trelvane-weg-XXXXXX", moved to "{probe}-neu"; the
// characters a disk refuses with ".trelvane-name-{characters}" (".trelvane-name-probe" for
// none). A program stopped during a probe leaves one behind.
std::string rename_way_probe_template();
std::string rename_way_probe_moved(std::string_view probe);
std::string name_probe(std::string_view characters);
bool is_probe_name(std::string_view name);

}  // namespace trelvane
