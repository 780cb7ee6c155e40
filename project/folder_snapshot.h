#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trelvane {

class OpenFolder;

// Lookups by std::string_view, so that testing a name never copies it. Not noexcept on
// purpose: the standard library then keeps each entry's hash beside it, so that a lookup never
// hashes again the entries it passes on its way through a bucket.
struct EntryNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
    }
};

// The names of one folder in listing order, with a flat open-addressing index beside them:
// folders hold tens of thousands of files, and a node per name would cost more than the
// listing itself.
class FolderEntries {
  public:
    FolderEntries() = default;
    explicit FolderEntries(std::vector<std::string> names);

    bool contains(std::string_view name) const;
    // The first listed name that differs from name only in the case of ASCII letters; none when
    // there is none (name itself does not count).
    std::optional<std::string_view> case_twin(std::string_view name) const;
    std::vector<std::string>::const_iterator begin() const { return names_.begin(); }
    std::vector<std::string>::const_iterator end() const { return names_.end(); }
    std::size_t size() const { return names_.size(); }

  private:
    struct Slot {
        std::uint32_t entry;  // index into names_ plus one; 0 for a free slot
        std::uint32_t hash;   // low bits of the name's hash, so most mismatches skip the compare
    };
    std::size_t slot_of(std::string_view name, std::size_t hash) const;

    std::vector<std::string> names_;
    std::vector<Slot> slots_;  // a power of two, at most half full
    // Each name in lower case with its index, first listed kept; made on the first case_twin.
    mutable std::unordered_map<std::string, std::uint32_t> lowered_;
};

// The entries of the folders that a run looks at, each folder listed once, when first asked:
// a stat per source, target and temporary name, or a listing per check, would cost more than
// the renames themselves. A folder that does not exist has no entries; one that cannot be
// listed throws Error. The snapshot tells how the folders stood when listed, not how they stand
// now: the renames themselves never replace what appeared in between.
class FolderSnapshot {
  public:
    // Whether "folder/name" was an entry; a path without a folder lies in ".".
    bool contains(std::string_view path);
    // FolderEntries::case_twin of path's name among the entries of its folder: where a disk
    // finds names whatever their case (FAT, exFAT, shares of Windows servers), that entry may
    // hold path's name.
    std::optional<std::string_view> case_twin(std::string_view path);
    const FolderEntries& entries_of(std::string_view folder);
    // Lists the open folder through its descriptor, under its path, unless listed already.
    // Throws Error naming it when it cannot be listed.
    void take(const OpenFolder& folder);

  private:
    std::unordered_map<std::string, FolderEntries, EntryNameHash, std::equal_to<>> folders_;
    // The paths of one list mostly share their folder, so the last one is tried first.
    std::string_view last_folder_;
    const FolderEntries* last_ = nullptr;
};

}  // namespace trelvane
