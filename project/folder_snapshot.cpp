/*
 * Answers from listings kept in memory whether a path names an entry of its folder. A path is
 * split at its last slash: the folder part picks the kept FolderEntries, listing the folder on
 * first use, and the name part is looked up in that object's hash index or, for case twins, in a
 * lower-cased map. Lookups change shared state (the kept listings, the last-folder shortcut, the
 * lower-cased map), and nothing here locks it.
 */
#include "project/folder_snapshot.h"

#include <bit>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "project/errors.h"
#include "project/folder_files.h"
#include "project/paths.h"

namespace trelvane {

FolderEntries::FolderEntries(std::vector<std::string> names) : names_(std::move(names)) {
    // A slot stores index plus one in 32 bits, so a listing too long for that is refused as if
    // memory had run out.
    if (names_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
        throw std::bad_alloc();
    }
    // Three names give bit_ceil(8) = 8 slots, none give 2. One slot at least stays free, which is
    // what ends the probing in slot_of.
    slots_.resize(std::bit_ceil(2 * names_.size() + 2));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::size_t hash = EntryNameHash{}(names_[i]);
        const std::size_t at = slot_of(names_[i], hash);
        // A name listed twice is kept once.
        if (slots_[at].entry == 0) {
            // Names close up in place: of a, b, a, c the last moves from 3 to 2 and its slot holds
            // 3. The test avoids moving a string onto itself, which could lose its text.
            if (kept != i) {
                names_[kept] = std::move(names_[i]);
            }
            slots_[at] = {static_cast<std::uint32_t>(kept + 1), static_cast<std::uint32_t>(hash)};
            ++kept;
        }
    }
    names_.resize(kept);
}

// Gives the slot holding name, or the free slot where it would go. Needs a non-empty slots_: with
// size 0 the mask would wrap to the largest value.
std::size_t FolderEntries::slot_of(std::string_view name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry == 0 || (slot.hash == low && names_[slot.entry - 1] == name)) {
            return at;
        }
    }
}

bool FolderEntries::contains(std::string_view name) const {
    return !slots_.empty() && slots_[slot_of(name, EntryNameHash{}(name))].entry != 0;
}

namespace {

// Bytes outside A to Z stay as they are, so "Ä" and "ä" remain different.
std::string lowered(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

struct FolderAndName {
    std::string_view folder;
    std::string_view name;
};

FolderAndName split_path(std::string_view path) {
    const std::size_t slash = last_slash(path);
    if (slash == std::string_view::npos) {
        return {".", path};
    }
    // "a/b" gives "a" and "b"; "/b" gives "/" and "b", since the cut alone would leave an empty
    // folder.
    return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::optional<std::string_view> FolderEntries::case_twin(std::string_view name) const {
    if (lowered_.empty() && !names_.empty()) {
        lowered_.reserve(names_.size());
        for (std::uint32_t i = 0; i < names_.size(); ++i) {
            // emplace keeps an existing key, so of "A.txt" and "a.txt" the one listed first stands
            // for both.
            lowered_.emplace(lowered(names_[i]), i);
        }
    }
    const auto found = lowered_.find(lowered(name));
    if (found == lowered_.end() || names_[found->second] == name) {
        return std::nullopt;
    }
    return std::string_view(names_[found->second]);
}

bool FolderSnapshot::contains(std::string_view path) {
    const FolderAndName split = split_path(path);
    return entries_of(split.folder).contains(split.name);
}

std::optional<std::string_view> FolderSnapshot::case_twin(std::string_view path) {
    const FolderAndName split = split_path(path);
    return entries_of(split.folder).case_twin(split.name);
}

void FolderSnapshot::take(const OpenFolder& folder) {
    if (folders_.find(folder.path()) != folders_.end()) {
        return;
    }
    std::vector<std::string> names;
    if (const int err = list_folder_at_or_errno(folder, names); err != 0) {
        throw_file_error("Ordner kann nicht gelesen werden", folder.path(), err);
    }
    folders_.emplace(folder.path(), FolderEntries(std::move(names)));
    last_ = nullptr;
}

const FolderEntries& FolderSnapshot::entries_of(std::string_view folder) {
    if (last_ != nullptr && folder == last_folder_) {
        return *last_;
    }
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
        const std::string path(folder);
        // The empty result for a missing folder is kept too, so a folder created later still
        // counts as empty here, even after take.
        FolderEntries names = is_folder(path) ? FolderEntries(list_folder(path)) : FolderEntries();
        found = folders_.emplace(path, std::move(names)).first;
    }
    // The view must point at the map's own key, as the caller's folder text may be gone by the
    // next call. Growing an unordered_map moves neither keys nor values, so both shortcuts stay
    // valid.
    last_folder_ = found->first;
    last_ = &found->second;
    return *last_;
}

}  // namespace trelvane
