#pragma once

#include <string>

namespace trelvane::testing {

// A 256 KiB tmpfs mounted on an existing folder until the object goes, so that a full disk is
// real. Mounting needs root; mounted() tells whether it worked, error() why not.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::string folder);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return error_ == 0; }
    int error() const { return error_; }

  private:
    std::string folder_;
    int error_ = 0;
};

}  // namespace trelvane::testing
