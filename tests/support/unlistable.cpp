/*
 * Takes away a folder's mode bits and the calling thread's power to ignore them, and restores
 * access on destruction. The constructor saves the effective capability sets before it clears two
 * bits, and the destructor writes the saved sets back. Capabilities belong to a thread, so both
 * must run on the same one.
 */
#include "tests/support/unlistable.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace trelvane::testing {

namespace {

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits each 64-bit capability set into two 32-bit halves, hence two elements.
    __user_cap_data_struct data[2]{};
};

Capabilities current_capabilities() {
    Capabilities caps;
    if (syscall(SYS_capget, &caps.header, caps.data) != 0) {
        throw std::runtime_error("capget failed");
    }
    return caps;
}

void set_capabilities(Capabilities& caps) {
    if (syscall(SYS_capset, &caps.header, caps.data) != 0) {
        throw std::runtime_error("capset failed");
    }
}

// The two capabilities are numbers 2 and 1, so the mask is 0x6 and concerns data[0] only.
constexpr unsigned int permission_bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

UnlistableFolder::UnlistableFolder(std::string path) : path_(std::move(path)) {
    if (chmod(path_.c_str(), 0) != 0) {
        throw std::runtime_error("chmod failed on " + path_);
    }
    Capabilities caps = current_capabilities();
    saved_effective_[0] = caps.data[0].effective;
    saved_effective_[1] = caps.data[1].effective;
    caps.data[0].effective &= ~permission_bypass;
    set_capabilities(caps);
}

UnlistableFolder::~UnlistableFolder() {
    // Raising effective capabilities back within the permitted set cannot fail.
    Capabilities caps;
    syscall(SYS_capget, &caps.header, caps.data);
    caps.data[0].effective = saved_effective_[0];
    caps.data[1].effective = saved_effective_[1];
    syscall(SYS_capset, &caps.header, caps.data);
    chmod(path_.c_str(), 0755);
}

}  // namespace trelvane::testing
