#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace trelvane {

// Removes a file that we created unless the operation completed.
class CreatedFile {
  public:
    explicit CreatedFile(std::string path) : path_(std::move(path)) {}
    ~CreatedFile() {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace trelvane
