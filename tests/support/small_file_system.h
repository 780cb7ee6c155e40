#pragma once

#include <string>

namespace trelvane::testing {

// A tmpfs (256 KiB unless size says otherwise, e.g. "1g") mounted on an existing folder until
// the object goes, so that a full disk is real. Mounting needs root; mounted() tells whether it
// worked, error() why not.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::string folder, const std::string& size = "256k");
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
