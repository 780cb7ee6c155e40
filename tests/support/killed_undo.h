#pragma once

#include <cstddef>
#include <string>

namespace trelvane::testing {

// Undoes the project's last finished run in a child process that stops, as a kill would, right
// before the given physical step of the undo (a rename or a deletion, counted from 0). Fails the
// test when the undo ended before that step.
void undo_killed_before_step(const std::string& root, std::size_t step);

}  // namespace trelvane::testing
