/*
 * Flattens a project job into one self-contained journal plan: run details and rewrite values are
 * copied in, then both rename lists are joined, each entry tagged with its file type.
 */
#include "rename/project_journal.h"

#include "project/file_kind.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/temporary_names.h"
#include "project/time_stamps.h"
#include "rename/project_rename.h"

namespace trelvane {

namespace {

void add_renames(JournalPlan& plan, std::string_view file_type, const std::vector<Rename>& renames,
                 const std::string& temp_stamp, FolderSnapshot& snapshot) {
    for (const Rename& rename : renames) {
        // Asks the snapshot that the renames also go by, so journal and run agree on which sources
        // exist.
        if (snapshot.contains(rename.source)) {
            // The temporary name is computed here, before any move; it matches the run's only
            // because carry_out hands the same stamp to safe_rename.
            plan.renames.push_back({std::string(file_type), rename.source,
                                    temporary_name(rename.source, temp_stamp), rename.target});
        }
    }
}

}  // namespace

JournalPlan project_journal_plan(const ProjectRenameJob& job, const JournalSettings& settings,
                                 const std::string& backup_path, const std::string& temp_stamp,
                                 FolderSnapshot& snapshot) {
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
    // An upper bound: with 3 LSD and 2 PNG renames and one source absent, room for 5 holds 4.
    plan.renames.reserve(job.lsd_renames.size() + job.png_renames.size());
    // LSD before PNG, the order in which carry_out renames them.
    add_renames(plan, file_kind_label(FileKind::lsd), job.lsd_renames, temp_stamp, snapshot);
    add_renames(plan, file_kind_label(FileKind::png), job.png_renames, temp_stamp, snapshot);
    return plan;
}

}  // namespace trelvane
