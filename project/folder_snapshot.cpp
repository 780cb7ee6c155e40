#include "project/folder_snapshot.h"

#include <vector>

#include "project/paths.h"

namespace trelvane {

bool FolderSnapshot::contains(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return entries_of(".").contains(path);
    }
    const std::string_view folder = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    return entries_of(folder).contains(path.substr(slash + 1));
}

const FolderEntries& FolderSnapshot::entries_of(std::string_view folder) {
    if (last_ != nullptr && folder == last_folder_) {
        return *last_;
    }
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
        FolderEntries names;
        const std::string path(folder);
        if (is_folder(path)) {
            std::vector<std::string> listed = list_folder(path);
            names.reserve(listed.size());
            for (std::string& name : listed) {
                names.insert(std::move(name));
            }
        }
        found = folders_.emplace(path, std::move(names)).first;
    }
    last_folder_ = found->first;
    last_ = &found->second;
    return *last_;
}

}  // namespace trelvane
