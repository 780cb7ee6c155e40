/*
 * Holds the process-wide state by which tests steer the file layer: armed faults with a recording
 * and an observer, refusal values, and two hooks. Each piece sits behind an accessor, mostly as a
 * function-local static that is built on first use. before() walks the faults without a lock,
 * while the hooks are copied under hook_mutex and run once it is released. reset() clears all of
 * it together with the kept rename ways.
 */
#include "project/platform_seam.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "project/rename_way.h"

namespace trelvane::platform_seam {

namespace {

struct ArmedFault {
    Fault fault;
    std::size_t seen = 0;
};

// The faults of a test; one run at a time uses them, so no lock.
struct Armed {
    std::vector<ArmedFault> faults;
    std::vector<RecordedCall>* recording = nullptr;
    CallObserver observer;
};

Armed& armed() {
    static Armed state;
    return state;
}

std::mutex hook_mutex;

HalfStepHook& hook() {
    static HalfStepHook installed;
    return installed;
}

OpenedFolderHook& opened_hook() {
    static OpenedFolderHook installed;
    return installed;
}
// Set while a hook is installed: outside tests an opening asks no lock.
std::atomic<bool> opened_hook_set{false};

}  // namespace

// Replaces whatever was armed and starts each count at 0 again. The recording is only borrowed: it
// must live until disarm() or the next arm().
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
        // Counts matching calls, not all calls. With nth 2 and count 2, matches 0 and 1 pass, 2
        // and 3 fail, and 4 onwards pass. Testing seen < nth first keeps the unsigned subtraction
        // from wrapping. A fault that fires returns at once, so faults later in the list do not
        // count that call.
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

Refusals& refusals() {
    static Refusals installed;
    return installed;
}

std::atomic<int>& passing_answer_tries() {
    static std::atomic<int> tries{0};
    return tries;
}

void set_half_step_hook(HalfStepHook new_hook) {
    const std::lock_guard lock(hook_mutex);
    hook() = std::move(new_hook);
}

void reached(HalfStep step) {
    // Copied so that the hook runs unlocked and may itself install another hook without deadlock.
    // Unlike in opened_folder, what it throws reaches the caller.
    HalfStepHook current;
    {
        const std::lock_guard lock(hook_mutex);
        current = hook();
    }
    if (current) {
        current(step);
    }
}

void set_opened_folder_hook(OpenedFolderHook new_hook) {
    const std::lock_guard lock(hook_mutex);
    // Read before the move below, which leaves new_hook in an unspecified state.
    opened_hook_set = static_cast<bool>(new_hook);
    opened_hook() = std::move(new_hook);
}

void opened_folder(const std::string& path) noexcept {
    if (!opened_hook_set.load()) {
        return;
    }
    try {
        OpenedFolderHook current;
        {
            const std::lock_guard lock(hook_mutex);
            current = opened_hook();
        }
        // The hook may have been removed between the flag test and the lock.
        if (current) {
            current(path);
        }
    } catch (...) {
        // A hook's failure is the test's to report; the opening stands.
    }
}

void reset() {
    Refusals& r = refusals();
    r.noreplace_flag = 0;
    r.hard_link = 0;
    r.append = 0;
    r.metadata = 0;
    r.special_names = 0;
    r.openat2 = 0;
    r.link_identity = 0;
    r.renamed_but_answered = 0;
    passing_answer_tries() = 0;
    set_half_step_hook({});
    set_opened_folder_hook({});
    disarm();
    forget_rename_ways();
}

}  // namespace trelvane::platform_seam
