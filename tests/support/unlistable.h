#pragma once

#include <string>

namespace trelvane::testing {

// Makes a folder that this thread cannot list, for as long as the object lives: mode 000, and,
// because root passes every permission check, the thread's effective capabilities without
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH. Both are put back when the object goes.
class UnlistableFolder {
  public:
    explicit UnlistableFolder(std::string path);
    ~UnlistableFolder();
    UnlistableFolder(const UnlistableFolder&) = delete;
    UnlistableFolder& operator=(const UnlistableFolder&) = delete;

  private:
    std::string path_;
    unsigned int saved_effective_[2] = {0, 0};
};

}  // namespace trelvane::testing
