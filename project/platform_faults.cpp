#include "project/platform_faults.h"

#include <unistd.h>

#include <optional>

namespace trelvane::platform_faults {

namespace {

// The test hook of the file layer; one run at a time uses it, so no lock.
struct Armed {
    std::optional<Fault> fault;
    std::size_t seen = 0;
    std::vector<RecordedCall>* recording = nullptr;
};

Armed& armed() {
    static Armed state;
    return state;
}

}  // namespace

void arm(const Fault* fault, std::vector<RecordedCall>* recording) {
    Armed& state = armed();
    state.fault = fault != nullptr ? std::optional<Fault>(*fault) : std::nullopt;
    state.seen = 0;
    state.recording = recording;
}

void disarm() {
    arm(nullptr);
}

int before(Call call, const std::string& path) noexcept {
    Armed& state = armed();
    if (state.recording != nullptr) {
        try {
            state.recording->push_back({call, path});
        } catch (...) {
            // A recording that cannot grow only misses a call.
        }
    }
    if (!state.fault || state.fault->call != call ||
        path.find(state.fault->path_part) == std::string::npos) {
        return 0;
    }
    if (state.seen++ != state.fault->nth) {
        return 0;
    }
    if (state.fault->stop) {
        ::_exit(0);
    }
    return state.fault->error;
}

}  // namespace trelvane::platform_faults
