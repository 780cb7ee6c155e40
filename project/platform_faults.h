#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace trelvane::platform_faults {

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
// empty), until disarm(). The file layer is unchanged while nothing is armed.
void arm(std::vector<Fault> faults, std::vector<RecordedCall>* recording = nullptr,
         CallObserver observer = {});
void disarm();

// The file layer asks before each call: 0 to go on, or the errno the call fails with.
int before(Call call, const std::string& path) noexcept;

}  // namespace trelvane::platform_faults
