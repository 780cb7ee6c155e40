#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "project/open_folder.h"

namespace trelvane {

using NameSet = std::unordered_set<std::string>;

// The run-wide number of "_merged_" names; only conflicts raise it, nothing lowers it.
using SuffixCounter = std::uint64_t;

// filename itself when the set lacks it, otherwise the first "{stem}_merged_{n}{extension}" the
// set lacks, raising the counter once per candidate tried. The extension runs from the last dot;
// a name with nothing but dots before that dot (".lsd") is not split. The result is not added.
std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter);

// The same, but a candidate must also be free in folder: any entry of that name there, whatever
// its kind, counts as a conflict too. The sets know only ".lsd" and ".png" names from the start
// of the run, and a copy must never go over anything.
std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter, const std::string& folder);
// The same in a folder the run opened, asked by bare names.
std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter, const OpenFolder& folder);

}  // namespace trelvane
