#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/open_folder.h"

namespace trelvane {

// A name in one of the folders a run opened.
struct FolderName {
    const OpenFolder* folder = nullptr;
    std::string name;
};

// The new names of one phase of renames, taken ahead where their folder renames by
// placeholder: each gets its exclusive empty file, then each such folder one sync for all, so
// that the renames share that sync instead of paying one each. In between, every name stands
// as the placeholder way leaves it (free, or the run's empty file beside the file still under
// its name), so recovery knows each state. A name that cannot be taken ahead (taken meanwhile,
// refused) is left to rename_no_replace_at, which reports it at its own rename. Placeholders
// not renamed over are removed when the object goes. The folders must outlive it.
class HeldNames {
  public:
    explicit HeldNames(const std::vector<FolderName>& new_names);
    ~HeldNames();
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;

    // rename_no_replace_at, over the placeholder held at to when there is one. Throws Error
    // naming both paths; a failed rename over a placeholder removes it again.
    void rename(const OpenFolder& from_folder, std::string_view from, const OpenFolder& to_folder,
                std::string_view to);

  private:
    void hold(const std::vector<FolderName>& new_names);
    void release() noexcept;

    std::set<std::pair<const OpenFolder*, std::string>> held_;
};

}  // namespace trelvane
