/*
 * Plans a rename as a real run does, makes its backup and journal, then carries out only the first
 * renames of the plan and returns. The renames go by path one after another, so the folder stays
 * in a half-renamed state that recovery can be tested on.
 */
#include "tests/support/interrupted_rename.h"

#include <stdexcept>
#include <vector>

#include "journal/journal_file.h"
#include "project/discovery.h"
#include "project/file_io.h"
#include "project/lsdx_document.h"
#include "project/time_stamps.h"
#include "rename/project_journal.h"
#include "rename/project_plan.h"
#include "tests/support/by_path.h"

namespace trelvane::testing {

std::size_t interrupt_project_rename(const std::string& root, std::size_t steps) {
    const std::optional<std::string> pointcloud = find_pointcloud_folder(root);
    const std::optional<std::string> lsdx = pointcloud ? find_lsdx_file(*pointcloud) : std::nullopt;
    if (!lsdx) {
        throw std::runtime_error("no project: " + root);
    }
    const ProjectRenameJob job =
        plan_project_rename({root, *pointcloud, *lsdx, find_preview_folder(*pointcloud)}, {},
                            file_stamp(), RenameOrder::by_scan_number);
    const std::string backup = testing::make_lsdx_backup_by_path(job.lsdx_path, job.file_stamp);
    FolderSnapshot listed;
    const JournalPlan plan = project_journal_plan(job, *job.journal, backup, temp_stamp(), listed);
    JournalWriter journal(root, plan);  // left behind, as a killed run leaves it

    // Each planned rename gives two entries here: old to temporary name, then temporary to new.
    // With two scans and their previews that makes eight, LSD files first; steps = 3 leaves both
    // LSD files moved away and the first at its new name. A larger steps value just runs the whole
    // list.
    std::vector<std::pair<std::string, std::string>> order;
    for (const char* type : {"LSD", "PNG"}) {
        for (const JournalRename& rename : plan.renames) {
            if (rename.file_type == type) {
                order.emplace_back(rename.old_path, rename.temporary_path);
            }
        }
        for (const JournalRename& rename : plan.renames) {
            if (rename.file_type == type) {
                order.emplace_back(rename.temporary_path, rename.new_path);
            }
        }
    }
    for (std::size_t i = 0; i < steps && i < order.size(); ++i) {
        testing::rename_no_replace_by_path(order[i].first, order[i].second);
    }
    // Counts planned renames, not physical steps, so a caller that wants every stopping point
    // needs twice this number.
    return plan.renames.size();
}

}  // namespace trelvane::testing
