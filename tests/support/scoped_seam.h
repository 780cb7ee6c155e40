#pragma once

#include "project/platform_seam.h"

namespace trelvane::testing {

// The platform seam back to the system's own answers when a test's scope ends.
class ScopedSeam {
  public:
    ScopedSeam() { platform_seam::reset(); }
    ~ScopedSeam() { platform_seam::reset(); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;
};

}  // namespace trelvane::testing
