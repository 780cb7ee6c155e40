#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_refusal.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "recovery/interrupted_run.h"
#include "recovery/project_check.h"
#include "recovery/undo_run.h"
#include "tests/support/finished_rename.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::make_project;
using testing::pointcloud_of;
using testing::ScopedSeam;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;

// A project beside a decoy: a copy of one of its folders in which every file is a link to one
// file outside. Once the folder was opened, it goes aside and a link to the decoy takes its
// name; whatever is then read by the path (the entry, its status, its bytes, its links) is the
// decoy's and tells otherwise than the project.
struct Scene {
    TempDir dir;
    ScopedSeam seam;
    std::string root = make_project(dir / "projekte", "P", with_scans(3));
    std::string decoy = dir / "koeder";
    std::string bait = dir / "koeder.lsd";

    void rename_project() { testing::rename_by_single_run(root); }

    void merge_into_project() {
        const ProjectRecord target = *analyze_merge_target(root).record;
        const ProjectRecord source =
            *analyze_source_project(make_project(dir / "quellen", "Q", with_scans(2)));
        ASSERT_TRUE(run_merge(target, {source}, {}).completed());
    }

    void interrupt_rename() { testing::interrupt_project_rename(root, 3); }

    void swap_when_opened(const std::string& folder) {
        testing::write_file(bait, "Köder\n");
        copy_as_links(folder, decoy);
        decoy_before_ = tree_snapshot(decoy);
        platform_seam::set_opened_folder_hook([this, folder](const std::string& path) {
            if (path == folder && !swapped_) {
                swapped_ = true;
                fs::rename(folder, folder + ".echt");
                fs::create_directory_symlink(decoy, folder);
            }
        });
    }

    void expect_swapped_and_decoy_untouched() {
        platform_seam::set_opened_folder_hook({});
        EXPECT_TRUE(swapped_) << "the folder was never opened";
        EXPECT_EQ(tree_snapshot(decoy), decoy_before_);
        EXPECT_EQ(testing::read_file(bait), "Köder\n");
    }

  private:
    void copy_as_links(const fs::path& from, const fs::path& to) const {
        fs::create_directory(to);
        for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
            const fs::path copy = to / entry.path().filename();
            if (entry.is_directory() && !entry.is_symlink()) {
                copy_as_links(entry.path(), copy);
            } else {
                fs::create_symlink(bait, copy);
            }
        }
    }

    bool swapped_ = false;
    std::vector<std::string> decoy_before_;
};

std::string told(const UndoExamination& examination) {
    std::string text = examination.can_undo() ? "kann\n" : "kann nicht\n";
    text += std::to_string(static_cast<int>(examination.reason)) + "\n";
    for (const std::string& refusal : examination.refusals) {
        text += refusal + "\n";
    }
    return text;
}

std::string told(const std::optional<InterruptedRun>& run) {
    if (!run) {
        return "kein Lauf";
    }
    std::string text = std::to_string(static_cast<int>(run->lsdx)) + "\n";
    for (const RenameFinding& finding : run->renames) {
        text += std::to_string(static_cast<int>(finding.state)) + " " + finding.second_name + "\n";
    }
    for (const std::string& mismatch : run->mismatches) {
        text += mismatch + "\n";
    }
    return text;
}

std::string told(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& finding : findings) {
        text += std::to_string(static_cast<int>(finding.kind)) + " " + finding.file + " " +
                finding.message + "\n";
    }
    return text;
}

// Each check before a run opens the project's folders once and reads through them alone: a
// folder swapped for a link to the decoy right after its opening changes nothing it tells.
TEST(ExaminedFolders, EachCheckReadsOnlyThroughTheFoldersItOpened) {
    // Below the root, as each check opens them.
    const std::vector<std::string> every_folder = {"", "/P_PointCloud", "/P_PointCloud/Previews"};
    struct Check {
        const char* name;
        std::function<void(Scene&)> leave;
        std::function<std::string(const std::string& root)> tell;
        std::vector<std::string> folders;
    };
    const std::vector<Check> checks = {
        {"undo examination of a renaming run", &Scene::rename_project,
         [](const std::string& root) { return told(examine_undo(root)); }, every_folder},
        {"undo examination of a merge", &Scene::merge_into_project,
         [](const std::string& root) { return told(examine_undo(root)); }, every_folder},
        {"interrupted run", &Scene::interrupt_rename,
         [](const std::string& root) { return told(examine_interrupted_run(root)); }, every_folder},
        {"journal refusal",
         &Scene::interrupt_rename,
         [](const std::string& root) { return journal_refusal(root).value_or("keine"); },
         {""}},
        {"check of a renamed project", &Scene::rename_project,
         [](const std::string& root) { return told(check_project(root)); }, every_folder},
        {"check of an interrupted run", &Scene::interrupt_rename,
         [](const std::string& root) { return told(check_project(root)); }, every_folder},
    };
    for (const Check& check : checks) {
        for (const std::string& folder : check.folders) {
            SCOPED_TRACE(std::string(check.name) + ", swapped: P" + folder);
            Scene scene;
            check.leave(scene);
            const std::string unswapped = check.tell(scene.root);
            scene.swap_when_opened(scene.root + folder);
            EXPECT_EQ(check.tell(scene.root), unswapped);
            scene.expect_swapped_and_decoy_untouched();
        }
    }
}

// The tree but the project log, which a refused undo writes to.
std::vector<std::string> without_log(const std::string& folder) {
    std::vector<std::string> entries = tree_snapshot(folder);
    std::erase_if(entries, [](const std::string& entry) {
        return entry.find("/renamer.log") != std::string::npos;
    });
    return entries;
}

// The undo works in the folders its examination read through: a folder of the project put in
// place of the one shown, a copy that holds the same files, is refused before any change.
TEST(ExaminedFolders, AnUndoRefusesFoldersOtherThanTheOnesShown) {
    for (const std::string folder : {"", "/P_PointCloud"}) {
        SCOPED_TRACE("replaced: P" + folder);
        Scene scene;
        scene.rename_project();
        const UndoExamination shown = examine_undo(scene.root);
        ASSERT_TRUE(shown.can_undo()) << told(shown);
        const std::string replaced = scene.root + folder;
        fs::rename(replaced, replaced + ".alt");
        fs::copy(replaced + ".alt", replaced, fs::copy_options::recursive);
        const OpenedLog opened = setup_logging(scene.root);
        const std::vector<std::string> shown_tree = without_log(replaced + ".alt");
        const std::vector<std::string> copy_tree = without_log(replaced);
        const UndoResult result = undo_last_run(shown, *opened.log);
        EXPECT_EQ(result.outcome, RunEnd::refused) << result.message;
        EXPECT_EQ(result.refusal, RefusalReason::not_the_shown_run) << result.message;
        EXPECT_EQ(without_log(replaced + ".alt"), shown_tree);
        EXPECT_EQ(without_log(replaced), copy_tree);
        EXPECT_TRUE(examine_undo(scene.root).can_undo()) << "the copy itself can be undone";
    }
}

}  // namespace
}  // namespace trelvane
