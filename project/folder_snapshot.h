#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace trelvane {

// Lookups by std::string_view, so that testing a name never copies it. Not noexcept on
// purpose: the standard library then keeps each entry's hash beside it, so that a lookup never
// hashes again the entries it passes on its way through a bucket.
struct EntryNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
    }
};
using FolderEntries = std::unordered_set<std::string, EntryNameHash, std::equal_to<>>;

// The entries of the folders that a run looks at, each folder listed once, when first asked:
// a stat per source, target and temporary name, or a listing per check, would cost more than
// the renames themselves. A folder that does not exist has no entries; one that cannot be
// listed throws Error. The snapshot tells how the folders stood when listed, not how they stand
// now: the renames themselves never replace what appeared in between.
class FolderSnapshot {
  public:
    // Whether "folder/name" was an entry; a path without a folder lies in ".".
    bool contains(std::string_view path);
    const FolderEntries& entries_of(std::string_view folder);

  private:
    std::unordered_map<std::string, FolderEntries, EntryNameHash, std::equal_to<>> folders_;
    // The paths of one list mostly share their folder, so the last one is tried first.
    std::string_view last_folder_;
    const FolderEntries* last_ = nullptr;
};

}  // namespace trelvane
