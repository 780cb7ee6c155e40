#include "rename/safe_rename.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/folder_snapshot.h"
#include "project/no_replace_rename.h"
#include "project/paths.h"
#include "project/run_folders.h"
#include "project/temporary_names.h"
#include "project/time_stamps.h"

namespace trelvane {

namespace {

std::string temporary_path(std::string_view source, std::string_view suffix) {
    std::string path;
    path.reserve(source.size() + suffix.size());
    path += source;
    path += suffix;
    return path;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = last_slash(path);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Paths of one list in a flat open-addressing table, each with a number: a list holds
// thousands of paths, and a node per path would cost more than the check itself. The paths
// mostly share their folder, so only the file name is hashed; equality compares whole paths.
class PathTable {
  public:
    explicit PathTable(std::size_t paths) : slots_(std::bit_ceil(2 * paths + 2), no_entry) {
        entries_.reserve(paths);
    }

    // The number kept for path; a new path keeps number.
    std::size_t emplace(std::string_view path, std::size_t number) {
        std::size_t& slot = slot_of(path);
        if (slot == no_entry) {
            slot = entries_.size();
            entries_.push_back({path, number});
        }
        return entries_[slot].number;
    }

    const std::size_t* find(std::string_view path) {
        const std::size_t slot = slot_of(path);
        return slot == no_entry ? nullptr : &entries_[slot].number;
    }

  private:
    static constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

    struct Entry {
        std::string_view path;
        std::size_t number;
    };

    std::size_t& slot_of(std::string_view path) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = std::hash<std::string_view>{}(file_name_of(path)) & mask;
        while (slots_[at] != no_entry && entries_[slots_[at]].path != path) {
            at = (at + 1) & mask;
        }
        return slots_[at];
    }

    std::vector<std::size_t> slots_;  // index into entries_, or no_entry
    std::vector<Entry> entries_;
};

// "1.lsd und 01.lsd würden beide P_01.lsd heißen", with "alle" for three or more.
std::string shared_target_line(const std::vector<const Rename*>& group) {
    std::string line;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i > 0) {
            line += i + 1 == group.size() ? " und " : ", ";
        }
        line += base_name(group[i]->source);
    }
    line += group.size() == 2 ? " würden beide " : " würden alle ";
    line += base_name(group.front()->target);
    line += " heißen";
    return line;
}

std::string existing_target_line(std::string_view target) {
    return base_name(target) + " existiert bereits";
}

// Only renames whose source exists are carried out; the others are passed over and can
// neither take a name nor free one.
std::vector<const Rename*> renames_with_source(const std::vector<Rename>& renames,
                                               FolderSnapshot& snapshot) {
    std::vector<const Rename*> active;
    active.reserve(renames.size());
    for (const Rename& rename : renames) {
        if (snapshot.contains(rename.source)) {
            active.push_back(&rename);
        }
    }
    return active;
}

// Whether the disk finds an entry under path's name: asked only for a name whose case twin is
// listed, so that a disk that finds names whatever their case shows it holds the name.
bool disk_finds(const std::string& path, const RunFolders* folders) {
    if (folders != nullptr) {
        if (const std::optional<FolderEntry> entry = locate(*folders, path)) {
            return status_at(*entry->folder, entry->name).has_value();
        }
    }
    return entry_exists(path);
}

std::vector<std::string> conflicts_among(const std::vector<const Rename*>& active,
                                         FolderSnapshot& snapshot, const RunFolders* folders) {
    // Needed only for a target that exists, which a fresh project has none of.
    std::optional<PathTable> sources;
    const auto is_source = [&](std::string_view path) {
        if (!sources) {
            sources.emplace(active.size());
            for (const Rename* rename : active) {
                sources->emplace(rename->source, 0);
            }
        }
        return sources->find(path) != nullptr;
    };
    // How many renames aim at each target, in the order of first use; a group of sources is
    // gathered only for the rare target that two of them share.
    struct TargetUses {
        std::string_view target;
        std::size_t uses;
    };
    std::vector<TargetUses> targets;
    targets.reserve(active.size());
    PathTable index_of(active.size());
    bool any_shared = false;
    for (const Rename* rename : active) {
        const std::size_t index = index_of.emplace(rename->target, targets.size());
        if (index == targets.size()) {
            targets.push_back({rename->target, 1});
        } else {
            ++targets[index].uses;
            any_shared = true;
        }
    }
    std::unordered_map<std::string_view, std::vector<const Rename*>> shared;
    if (any_shared) {
        for (const Rename* rename : active) {
            if (targets[*index_of.find(rename->target)].uses > 1) {
                shared[rename->target].push_back(rename);
            }
        }
    }
    std::vector<std::string> conflicts;
    for (const auto& [target, uses] : targets) {
        if (uses > 1) {
            conflicts.push_back(shared_target_line(shared[target]));
        }
        // A source of the list is moved away in phase one, so its name is free by phase two.
        if (snapshot.contains(target)) {
            if (!is_source(target)) {
                conflicts.push_back(existing_target_line(target));
            }
        } else if (const std::optional<std::string_view> twin = snapshot.case_twin(target)) {
            const std::string twin_path = join_path(parent_folder(target), *twin);
            if (!is_source(twin_path) && disk_finds(std::string(target), folders)) {
                conflicts.push_back(existing_target_line(target) + " als " + std::string(*twin));
            }
        }
    }
    return conflicts;
}

// Targets whose names the disk of their folder refuses (exFAT, NTFS and FAT refuse some
// characters, some FAT drivers everything but ASCII), one line per folder with the disk's
// answer: found before any change instead of half-way through the renames. A probe file the disk
// would not let go of gets a line with its path.
std::vector<std::string> refused_target_names(const std::vector<const Rename*>& renames,
                                              const RunFolders* folders) {
    std::map<std::string, std::vector<std::string>> names_by_folder;
    std::map<std::string, const OpenFolder*> open_folders;
    for (const Rename* rename : renames) {
        const std::string folder = parent_folder(rename->target);
        names_by_folder[folder].push_back(base_name(rename->target));
        if (folders != nullptr && open_folders.count(folder) == 0) {
            const std::optional<FolderEntry> entry = locate(*folders, rename->target);
            open_folders[folder] = entry ? entry->folder : nullptr;
        }
    }
    std::vector<std::string> lines;
    for (const auto& [folder, names] : names_by_folder) {
        const auto open = open_folders.find(folder);
        const OpenFolder* opened = open == open_folders.end() ? nullptr : open->second;
        const NamesProbed probed =
            opened != nullptr ? probe_new_names_at(*opened, names) : probe_new_names(folder, names);
        if (probed.refused) {
            lines.push_back(probed.refused->name + ": Name vom Datenträger abgelehnt (" +
                            errno_text(probed.refused->err) + ")");
        }
        for (const LeftProbe& left : probed.left) {
            lines.push_back(left_probe_text(join_path(folder, left.name), left.err));
        }
    }
    return lines;
}

// The folder that all targets share, empty when they lie in several.
std::string common_target_folder(const std::vector<Rename>& renames) {
    if (renames.empty()) {
        return {};
    }
    const std::string folder = parent_folder(renames.front().target);
    const bool shared = std::all_of(renames.begin(), renames.end(), [&](const Rename& rename) {
        return parent_folder(rename.target) == folder;
    });
    return shared ? folder : std::string();
}

}  // namespace

Rename rename_in_folder(const std::string& folder, const FileRename& entry) {
    return {join_path(folder, entry.old_name), join_path(folder, entry.new_name)};
}

std::vector<Rename> renames_in_folder(const std::string& folder, const FileMapping& mapping) {
    std::vector<Rename> renames;
    renames.reserve(mapping.entries.size());
    for (const FileRename& entry : mapping.entries) {
        renames.push_back(rename_in_folder(folder, entry));
    }
    return renames;
}

std::vector<std::string> find_rename_conflicts(const std::vector<Rename>& renames) {
    FolderSnapshot snapshot;
    return find_rename_conflicts(renames, snapshot);
}

std::vector<std::string> find_rename_conflicts(const std::vector<Rename>& renames,
                                               FolderSnapshot& snapshot,
                                               const RunFolders* folders) {
    const std::vector<const Rename*> existing = renames_with_source(renames, snapshot);
    std::vector<std::string> conflicts = conflicts_among(existing, snapshot, folders);
    for (std::string& line : refused_target_names(existing, folders)) {
        conflicts.push_back(std::move(line));
    }
    return conflicts;
}

std::string rename_conflict_message(std::string_view file_type, const std::vector<Rename>& renames,
                                    const std::vector<std::string>& conflicts) {
    std::string message = "Umbenennung der " + std::string(file_type) + "-Dateien abgelehnt";
    const std::string folder = common_target_folder(renames);
    if (!folder.empty()) {
        message += " in " + folder;
    }
    message += ':';
    for (const std::string& conflict : conflicts) {
        message += "\n  " + conflict;
    }
    return message;
}

namespace {

// The renames of the list whose source stands, each with its temporary name. Throws Error
// naming every conflict (and that nothing was renamed) before the first rename.
struct TwoPhases {
    std::vector<const Rename*> active;
    std::vector<std::string> temporaries;  // in list order
};

TwoPhases plan_two_phases(const std::vector<Rename>& renames, std::string_view file_type,
                          ConflictCheck check, std::string_view stamp, FolderSnapshot* checked) {
    const std::string suffix = temporary_suffix(stamp.empty() ? temp_stamp() : std::string(stamp));
    FolderSnapshot own;
    FolderSnapshot& snapshot = checked != nullptr ? *checked : own;
    TwoPhases phases{renames_with_source(renames, snapshot), {}};
    std::vector<std::string> conflicts;
    if (check == ConflictCheck::before_renaming) {
        conflicts = conflicts_among(phases.active, snapshot, nullptr);
    }
    // A temporary name left by an earlier failed run in the same second must not stop the
    // list half-way through phase one.
    phases.temporaries.reserve(phases.active.size());
    for (const Rename* rename : phases.active) {
        phases.temporaries.push_back(temporary_path(rename->source, suffix));
        if (snapshot.contains(phases.temporaries.back())) {
            conflicts.push_back(existing_target_line(phases.temporaries.back()));
        }
    }
    if (!conflicts.empty()) {
        throw Error(rename_conflict_message(file_type, renames, conflicts) +
                    "\nKeine Datei wurde umbenannt.");
    }
    return phases;
}

}  // namespace

void safe_rename(const std::vector<Rename>& renames, std::string_view file_type,
                 StepExecutor& steps, ConflictCheck check, std::string_view stamp,
                 FolderSnapshot* checked) {
    const TwoPhases phases = plan_two_phases(renames, file_type, check, stamp, checked);
    std::vector<TwoPhaseRename> list;
    list.reserve(phases.active.size());
    for (std::size_t i = 0; i < phases.active.size(); ++i) {
        const RunEntry from = steps.entry_of(phases.active[i]->source);
        list.push_back({from.folder, from.name, base_name(phases.temporaries[i]),
                        base_name(phases.active[i]->target), std::string(file_type)});
    }
    rename_in_two_phases(steps, list);
}

}  // namespace trelvane
