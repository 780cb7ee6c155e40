#pragma once

#include <string>
#include <utility>

namespace trelvane {

// In file_io.cpp, with the other calls of the platform.
void discard_file(const std::string& path) noexcept;

// Removes a file that we created unless the operation completed.
class CreatedFile {
  public:
    explicit CreatedFile(std::string path) : path_(std::move(path)) {}
    ~CreatedFile() {
        if (!kept_) {
            discard_file(path_);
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
