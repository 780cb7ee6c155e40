#pragma once

#include <string>

namespace trelvane::testing {

// Renames the project's scans by a real single-project run, which keeps its history; fails the
// test when the run is not planned or not done.
void rename_by_single_run(const std::string& root);

}  // namespace trelvane::testing
