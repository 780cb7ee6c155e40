#include "merge/merge_projects.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "merge/merge_texts.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/paths.h"

namespace trelvane {

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw_file_error("Ordner kann nicht geprüft werden", path, errno);
    }
    return {info.st_dev, info.st_ino};
}

// The target's identity, taken when the first sub-folder needs it.
class TargetIdentity {
  public:
    explicit TargetIdentity(const ProjectRecord* target) : target_(target) {}

    bool is_target(const std::string& path) {
        if (target_ == nullptr) {
            return false;
        }
        if (!known_) {
            identity_ = identity_of(target_->path);
            known_ = true;
        }
        return identity_of(path) == identity_;
    }

  private:
    const ProjectRecord* target_;
    bool known_ = false;
    FileIdentity identity_;
};

std::size_t search_batch(const std::string& folder, const ProjectRecord* target,
                         const std::function<void(ProjectRecord)>& on_record) {
    std::vector<std::string> names = list_folder(folder);
    // std::string compares as unsigned bytes: upper-case letters before lower-case ones.
    std::sort(names.begin(), names.end());
    TargetIdentity target_identity(target);
    std::size_t found = 0;
    for (const std::string& name : names) {
        const std::string path = join_path(folder, name);
        if (!is_folder(path) || target_identity.is_target(path)) {
            continue;
        }
        if (std::optional<ProjectRecord> record = analyze_source_project(path)) {
            on_record(std::move(*record));
            ++found;
        }
    }
    return found;
}

}  // namespace

bool names_existing_folder(const std::string& entry) {
    return !entry.empty() && is_folder(entry);
}

TargetAnalysis analyze_merge_target(const std::string& entry) {
    TargetAnalysis analysis;
    if (!names_existing_folder(entry)) {
        analysis.outcome = TargetOutcome::invalid_entry;
        return analysis;
    }
    try {
        const std::optional<std::string> pointcloud = find_pointcloud_folder(entry);
        if (!pointcloud) {
            analysis.outcome = TargetOutcome::no_pointcloud;
            return analysis;
        }
        const std::optional<std::string> lsdx = find_lsdx_file(*pointcloud);
        if (!lsdx) {
            analysis.outcome = TargetOutcome::no_lsdx;
            return analysis;
        }
        // The merge writes its copies and its save there: they must stay inside the target.
        if (const std::optional<std::string> out = find_link_out_of_project(
                entry, *pointcloud, find_preview_folder(*pointcloud), *lsdx)) {
            analysis = TargetAnalysis{TargetOutcome::failed, std::nullopt, *out};
            return analysis;
        }
        analysis.record = make_merger_record(RecordKind::merge_target, entry, *pointcloud, *lsdx);
        analysis.outcome = TargetOutcome::analysed;
    } catch (const std::exception& error) {
        analysis = TargetAnalysis{TargetOutcome::failed, std::nullopt, error.what()};
    }
    return analysis;
}

std::string target_info_text(const ProjectRecord& target) {
    return "✓ " + target.name + " | Scans: " + std::to_string(target.scan_count) +
           " | LSD: " + std::to_string(target.lsd_count) +
           " | PNG: " + std::to_string(target.png_count);
}

std::string_view source_prompt(MergeMode mode) {
    return mode == MergeMode::single ? merge_texts::source_prompt_single
                                     : merge_texts::source_prompt_batch;
}

SourceSearch search_sources(const std::string& entry, MergeMode mode, const ProjectRecord* target,
                            const std::function<void(ProjectRecord)>& on_record) {
    SourceSearch search;
    if (!names_existing_folder(entry)) {
        search.outcome = SearchOutcome::invalid_entry;
        return search;
    }
    try {
        if (mode == MergeMode::single) {
            std::optional<ProjectRecord> record = analyze_source_project(entry);
            if (!record) {
                search.outcome = SearchOutcome::not_a_project;
                return search;
            }
            on_record(std::move(*record));
            search.found = 1;
        } else {
            search.found = search_batch(entry, target, on_record);
        }
        search.outcome = SearchOutcome::searched;
    } catch (const std::exception& error) {
        search.outcome = SearchOutcome::failed;
        search.error = error.what();
    }
    return search;
}

std::string source_info_text(std::size_t found) {
    return found > 0 ? std::to_string(found) + " Quellprojekt(e) gefunden"
                     : std::string(merge_texts::no_sources_found);
}

}  // namespace trelvane
