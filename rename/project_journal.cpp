#include "rename/project_journal.h"

#include <unordered_set>

#include "project/paths.h"
#include "project/run_log.h"
#include "project/time_stamps.h"
#include "rename/project_rename.h"

namespace trelvane {

namespace {

// One listing per folder instead of a look-up per file.
std::unordered_set<std::string> entries_of(const std::optional<std::string>& folder) {
    std::unordered_set<std::string> names;
    if (folder && is_folder(*folder)) {
        for (std::string& name : list_folder(*folder)) {
            names.insert(std::move(name));
        }
    }
    return names;
}

void add_renames(JournalPlan& plan, std::string_view file_type, const std::vector<Rename>& renames,
                 const std::optional<std::string>& folder, const std::string& temp_stamp) {
    const std::unordered_set<std::string> present = entries_of(folder);
    for (const Rename& rename : renames) {
        if (present.contains(base_name(rename.source))) {
            plan.renames.push_back({std::string(file_type), rename.source,
                                    temporary_name(rename.source, temp_stamp), rename.target});
        }
    }
}

}  // namespace

JournalPlan project_journal_plan(const ProjectRenameJob& job, const JournalSettings& settings,
                                 const std::string& backup_path, const std::string& temp_stamp) {
    JournalPlan plan;
    plan.kind = settings.kind;
    plan.started = log_line_stamp();
    plan.log_path = join_path(settings.project_root, project_log_file_name);
    plan.lsdx_path = job.lsdx_path;
    plan.backup_path = backup_path;
    plan.temp_stamp = temp_stamp;
    plan.rewrite =
        JournalRewrite{job.params.cluster_name, job.params.scan_prefix, job.params.removed_strings,
                       job.params.lsd_width, job.params.png_width};
    plan.renames.reserve(job.lsd_renames.size() + job.png_renames.size());
    add_renames(plan, "LSD", job.lsd_renames, job.pointcloud, temp_stamp);
    add_renames(plan, "PNG", job.png_renames, job.preview, temp_stamp);
    return plan;
}

}  // namespace trelvane
