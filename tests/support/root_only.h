#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Immutable files (chattr +i) and mounts make failures real even for root, but only root can
// make them; as any other user such a test says why it does not run.
#define TRELVANE_SKIP_UNLESS_ROOT(what)                                                       \
    do {                                                                                      \
        if (::geteuid() != 0) {                                                               \
            GTEST_SKIP() << "needs root to " << (what) << "; running as uid " << ::geteuid(); \
        }                                                                                     \
    } while (false)
