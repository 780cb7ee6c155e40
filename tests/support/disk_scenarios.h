#pragma once

#include <string>
#include <vector>

namespace trelvane::testing {

// The project files under folder, relative to it, each file with its content and the UUIDs
// masked, sorted; logs, LSDX backups and the run history are left out (they hold times and
// stamps). Equal on two disks when the runs did the same there.
std::vector<std::string> project_files(const std::string& folder);

// What a rename, a batch, a merge and the undo of each leave, each on fresh small projects
// under place; every run and a check after each must succeed.
struct RunTrees {
    std::vector<std::string> renamed;
    std::vector<std::string> rename_undone;
    std::vector<std::string> batch;
    std::vector<std::string> merged;
    std::vector<std::string> merge_undone;
};
RunTrees trees_after_runs(const std::string& place);

// Kills a rename, a merge and the undo of a merge at every half-step of the fallback way the
// disk under place takes (the platform seam's hook, in a forked child), and recovers each kill
// both ways on a kill of its own. Expects the tree of the whole run or of none, no journal and
// a clean check. Returns the number of kills made.
int expect_every_kill_recovered(const std::string& place);

}  // namespace trelvane::testing
