#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace trelvane::testing {

// One system call by which a traced program changed a file or a folder entry: creating or
// truncating open, write, rename, link, unlink, mkdir, and changes of size, mode, owner or times.
// Syncs change nothing a kill could lose and are not counted.
struct FileChange {
    std::string call;  // e.g. "renameat2"
    // The entry it changes: the new name of a rename or link, the path of a call on a path, the
    // path a descriptor was opened with for a call on a descriptor.
    std::string path;
};

struct TracedRun {
    bool killed = false;              // stopped by SIGKILL right before the change asked for
    int status = -1;                  // exit status when it ended by itself, else -1
    std::vector<FileChange> changes;  // those made, in order
};

// Whether this system lets a test trace its own child (ptrace); tests skip with the reason
// when it does not.
bool tracing_available();

// Runs program (a path) with arguments, standard streams on /dev/null, and follows its system
// calls. With kill_before, the program is killed with SIGKILL in place of making that change
// (counted from 0), so that it and every later one never happen: a kill at an exact point of the
// run on any machine. Leak checking is off in the traced program, since the sanitizer's leak
// check cannot run under a tracer. The program must not start threads or processes.
TracedRun run_traced(const std::vector<std::string>& command,
                     std::optional<std::size_t> kill_before = std::nullopt);

}  // namespace trelvane::testing
