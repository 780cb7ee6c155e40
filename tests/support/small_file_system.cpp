/*
 * Mounts a tmpfs in the constructor and keeps the errno of a failure, where 0 means mounted; the
 * destructor unmounts only what was mounted.
 */
#include "tests/support/small_file_system.h"

#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace trelvane::testing {

SmallFileSystem::SmallFileSystem(std::string folder, const std::string& size)
    : folder_(std::move(folder)) {
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        error_ = errno;
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted()) {
        umount(folder_.c_str());
    }
}

}  // namespace trelvane::testing
