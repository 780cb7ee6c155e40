#pragma once

#include <atomic>
#include <functional>

namespace trelvane::platform_seam {

// Answers the platform part gives in place of the system's, so that tests reach on a local
// disk the ways other disks force (FUSE, exFAT, FAT, shares). Each is an errno value, 0 for
// none; outside tests all stay 0.
struct Refusals {
    std::atomic<int> noreplace_flag{0};  // renameat2 with RENAME_NOREPLACE
    std::atomic<int> hard_link{0};       // linkat
    std::atomic<int> append{0};          // open with O_APPEND
    std::atomic<int> metadata{0};        // fchmod, fchown, futimens of a copy or saved file
    std::atomic<int> special_names{0};   // creating a name with a byte other than [A-Za-z0-9._-]
};
Refusals& refusals();

// The moments between the two halves of a fallback rename, where a killed run leaves a file
// under two names (one inode) or an empty placeholder beside it.
enum class HalfStep { linked, placeholder_made, placeholder_synced };
using HalfStepHook = std::function<void(HalfStep)>;
// A test kills the program there; empty outside tests.
void set_half_step_hook(HalfStepHook hook);
void reached(HalfStep step);

// Back to the system's own answers, with every folder's rename way forgotten (they were chosen
// under the refusals); for the end of a test.
void reset();

}  // namespace trelvane::platform_seam
