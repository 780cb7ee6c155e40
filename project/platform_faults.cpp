#include "project/platform_faults.h"

#include <unistd.h>

namespace trelvane::platform_faults {

namespace {

struct ArmedFault {
    Fault fault;
    std::size_t seen = 0;
};

// The test hook of the file layer; one run at a time uses it, so no lock.
struct Armed {
    std::vector<ArmedFault> faults;
    std::vector<RecordedCall>* recording = nullptr;
    CallObserver observer;
};

Armed& armed() {
    static Armed state;
    return state;
}

}  // namespace

void arm(std::vector<Fault> faults, std::vector<RecordedCall>* recording, CallObserver observer) {
    Armed& state = armed();
    state.faults.clear();
    for (Fault& fault : faults) {
        state.faults.push_back({std::move(fault), 0});
    }
    state.recording = recording;
    state.observer = std::move(observer);
}

void disarm() {
    arm({});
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
    if (state.observer) {
        try {
            state.observer({call, path});
        } catch (...) {
            // An observer's failure is the test's to report; the call goes on.
        }
    }
    for (ArmedFault& armed_fault : state.faults) {
        const Fault& fault = armed_fault.fault;
        if (fault.call != call || !path.ends_with(fault.path_end)) {
            continue;
        }
        const std::size_t seen = armed_fault.seen++;
        if (seen < fault.nth || seen - fault.nth >= fault.count) {
            continue;
        }
        if (fault.stop) {
            ::_exit(0);
        }
        return fault.error;
    }
    return 0;
}

}  // namespace trelvane::platform_faults
