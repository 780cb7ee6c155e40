#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/file_stat.h"  // free_bytes, which the warning compares
#include "project/project_record.h"

namespace trelvane {

// The preview of a merge of sources into target. Conflicts are counted against the target's
// ".lsd" and ".png" names as they are now and the own names of the sources before; the
// figures come from the records. When the target's file system has less free space than the
// files a run would copy, a warning line follows the summary. Lists the target's folders, so
// it throws Error when one cannot be listed; changes nothing and logs nothing.
std::string merge_preview_text(const ProjectRecord& target,
                               const std::vector<ProjectRecord>& sources);

// The bytes a run would copy: the sizes of the sources' listed ".lsd" files and, where source
// and target both have a preview folder, their ".png" files. Vanished files count 0.
std::uint64_t bytes_to_copy(const ProjectRecord& target, const std::vector<ProjectRecord>& sources);

// Decimal units with one German decimal place: "512 B", "1,5 kB", "12,4 GB".
std::string human_size(std::uint64_t bytes);
// The progress of a source's copies, as both fronts show it: "{label} | {copied} von {total}
// kopiert".
std::string copied_bytes_text(std::string_view label, std::uint64_t copied, std::uint64_t total);

}  // namespace trelvane
