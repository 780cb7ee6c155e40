#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "project/open_folder.h"

namespace trelvane {

// In file_io.cpp, with the other calls of the platform.
void discard_file(const std::string& path) noexcept;
// In folder_files.cpp.
void discard_at(const OpenFolder& folder, std::string_view name) noexcept;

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

// The same for a file created by its bare name in an opened folder.
class CreatedFileAt {
  public:
    CreatedFileAt(const OpenFolder& folder, std::string_view name) : folder_(folder), name_(name) {}
    ~CreatedFileAt() {
        if (!kept_) {
            discard_at(folder_, name_);
        }
    }
    CreatedFileAt(const CreatedFileAt&) = delete;
    CreatedFileAt& operator=(const CreatedFileAt&) = delete;
    void keep() { kept_ = true; }

  private:
    const OpenFolder& folder_;
    std::string name_;
    bool kept_ = false;
};

}  // namespace trelvane
