#include "project/platform_seam.h"

#include <mutex>
#include <utility>

#include "project/rename_way.h"

namespace trelvane::platform_seam {

namespace {

std::mutex hook_mutex;

HalfStepHook& hook() {
    static HalfStepHook installed;
    return installed;
}

}  // namespace

Refusals& refusals() {
    static Refusals installed;
    return installed;
}

void set_half_step_hook(HalfStepHook new_hook) {
    const std::lock_guard lock(hook_mutex);
    hook() = std::move(new_hook);
}

void reached(HalfStep step) {
    HalfStepHook current;
    {
        const std::lock_guard lock(hook_mutex);
        current = hook();
    }
    if (current) {
        current(step);
    }
}

void reset() {
    Refusals& r = refusals();
    r.noreplace_flag = 0;
    r.hard_link = 0;
    r.append = 0;
    r.metadata = 0;
    r.special_names = 0;
    set_half_step_hook({});
    forget_rename_ways();
}

}  // namespace trelvane::platform_seam
