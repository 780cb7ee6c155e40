#pragma once

#include <optional>
#include <string>

#include "project/file_stat.h"
#include "project/run_folders.h"

namespace trelvane {

// The disk as an examination sees it: each entry the records name, by its bare name in the
// folder of the run opened for it beneath the root, never by its path.
class OpenedEntries {
  public:
    explicit OpenedEntries(const OpenedRunFolders& opened) : opened_(opened) {}

    // None when nothing stands there (nor where no folder stands where the run's was, or the
    // project has no previews now). Throws Error naming the path when it cannot be examined:
    // its folders could not be opened, or it lies in none of them.
    std::optional<FileStatus> status(const std::string& path) const;
    bool stands(const std::string& path) const { return status(path).has_value(); }

    // The entry in its opened folder; none where status tells nothing stands there for want of
    // its folder. Throws Error as status does.
    std::optional<FolderEntry> entry(const std::string& path) const;

    // The opened folder of that path, none where the run holds none.
    const OpenFolder* folder(const std::string& folder_path) const {
        return opened_.folders ? folder_at(*opened_.folders, folder_path) : nullptr;
    }

  private:
    const OpenedRunFolders& opened_;
};

}  // namespace trelvane
