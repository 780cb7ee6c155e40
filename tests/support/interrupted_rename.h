#pragma once

#include <cstddef>
#include <string>

namespace trelvane::testing {

// Leaves a project as a renaming run killed after `steps` of its physical renames leaves it:
// the backup made, the journal written, the first renames made (the LSD files' phase one, their
// phase two, then the same for the previews). Returns the number of renames the run planned.
std::size_t interrupt_project_rename(const std::string& root, std::size_t steps);

}  // namespace trelvane::testing
