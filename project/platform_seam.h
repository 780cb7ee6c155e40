#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace trelvane::platform_seam {

// The one test seam of the platform part: every system call of the file layer asks it first.
// Outside tests nothing is armed and the calls go to the system unchanged.

// The calls of the file layer that tests can make fail or stop before, and that a recording
// lists in the order they came.
enum class Call {
    write,      // the bytes of a staged file (the LSDX save, the history) or a log line
    sync_file,  // fsync or fdatasync of a file
    sync_folder,
    sync_file_system,
    rename,  // a rename into place; the path is the target
    unlink,
};

// One fault: from the nth call (from 0) of the kind whose path ends with path_end, count calls
// fail with error, or, with stop set, the process ends before the call as a kill would end it.
struct Fault {
    Call call = Call::sync_folder;
    std::string path_end;
    std::size_t nth = 0;
    int error = 5;  // EIO
    bool stop = false;
    std::size_t count = 1;
};

struct RecordedCall {
    Call call;
    std::string path;
};

// Told of each call before it is made, e.g. to take a picture of the disk as a crash would
// leave it there.
using CallObserver = std::function<void(const RecordedCall& call)>;

// Test-only: arms the faults, a recording of every call (may be null) and an observer (may be
// empty), until disarm().
void arm(std::vector<Fault> faults, std::vector<RecordedCall>* recording = nullptr,
         CallObserver observer = {});
void disarm();

// The file layer asks before each call: 0 to go on, or the errno the call fails with.
int before(Call call, const std::string& path) noexcept;

// Answers the platform part gives in place of the system's, so that tests reach on a local
// disk the ways other disks force (FUSE, exFAT, FAT, shares). Each is an errno value, 0 for
// none; outside tests all stay 0.
struct Refusals {
    std::atomic<int> noreplace_flag{0};  // renameat2 with RENAME_NOREPLACE
    std::atomic<int> hard_link{0};       // linkat
    std::atomic<int> append{0};          // open with O_APPEND
    std::atomic<int> metadata{0};        // fchmod, fchown, futimens of a copy or saved file
    std::atomic<int> special_names{0};   // creating a name with a byte other than [A-Za-z0-9._-]
    std::atomic<int> openat2{0};         // openat2 (ENOSYS: a kernel before 5.6)
    // Nonzero: the two names a link gives show as two files (SFTP clients number each name on
    // their own), as the probe of a folder's rename way examines them.
    std::atomic<int> link_identity{0};
    // Nonzero: a rename over a placeholder that was carried out answers this error all the same,
    // as share clients do when the server's answer is lost.
    std::atomic<int> renamed_but_answered{0};
};
Refusals& refusals();

// Nonzero: each wait for a share's passing answers (file_io_detail::retried_while) asks at most
// this many times, without a pause, instead of for seconds, so that a test of an answer that
// never passes ends at once. 0 outside tests.
std::atomic<int>& passing_answer_tries();

// The moments between the two halves of a fallback rename, where a killed run leaves a file
// under two names (one inode) or an empty placeholder beside it.
enum class HalfStep { linked, placeholder_made, placeholder_synced };
using HalfStepHook = std::function<void(HalfStep)>;
// A test kills the program there; empty outside tests.
void set_half_step_hook(HalfStepHook hook);
void reached(HalfStep step);

// Told after a folder was opened, with the path the run spells it by, so that a test can swap
// the folder for a link right then, as someone else could between the opening and the reads
// that follow. Empty outside tests.
using OpenedFolderHook = std::function<void(const std::string& path)>;
void set_opened_folder_hook(OpenedFolderHook hook);
void opened_folder(const std::string& path) noexcept;

// Back to the system's own answers and waits, with the faults disarmed and every folder's
// rename way forgotten (they were chosen under the refusals); for the end of a test.
void reset();

}  // namespace trelvane::platform_seam
