#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "tests/support/finished_rename.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using platform_seam::Call;
using testing::make_project;
using testing::pointcloud_of;
using testing::ScopedSeam;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;

// A run whose project folder is swapped for a link to a folder outside, after the run has
// opened its folders: it must go on in the folders it opened, and the outside folder (a copy
// of the swapped one, so that every name a step could take lies there too) stays as it was.
struct Scene {
    TempDir dir;
    ScopedSeam seam;
    std::string root = make_project(dir / "projekte", "P", with_scans(3));
    std::string outside = dir / "aussen";

    void rename_project() { testing::rename_by_single_run(root); }

    void merge_source_into_project() {
        const ProjectRecord target = *analyze_merge_target(root).record;
        const ProjectRecord source =
            *analyze_source_project(make_project(dir / "quellen", "Q", with_scans(2)));
        ASSERT_TRUE(run_merge(target, {source}, {}).completed());
    }

    // At the first call of the kind the folder goes aside and a link to the copy outside
    // takes its name.
    void swap_at_first(Call call, const std::string& folder) {
        fs::copy(folder, outside, fs::copy_options::recursive);
        platform_seam::arm({}, nullptr, [this, call, folder](const platform_seam::RecordedCall& c) {
            if (c.call == call && !swapped_) {
                swapped_ = true;
                fs::rename(folder, folder + ".echt");
                fs::create_directory_symlink(outside, folder);
            }
        });
        outside_before_ = tree_snapshot(outside);
    }

    void expect_outside_untouched() {
        platform_seam::disarm();
        EXPECT_TRUE(swapped_) << "the run never reached the swap";
        EXPECT_EQ(tree_snapshot(outside), outside_before_);
    }

  private:
    bool swapped_ = false;
    std::vector<std::string> outside_before_;
};

TEST(SwappedRunFolders, MergeCopiesAndSavesOnlyInTheFoldersItOpened) {
    Scene run;
    const std::string& root = run.root;
    TempDir& dir = run.dir;
    const ProjectRecord target = *analyze_merge_target(root).record;
    const ProjectRecord source =
        *analyze_source_project(make_project(dir / "quellen", "Q", with_scans(2)));
    run.swap_at_first(Call::rename, target.pointcloud);
    run_merge(target, {source}, {});
    run.expect_outside_untouched();
}

TEST(SwappedRunFolders, UndoActsOnlyInTheFoldersItOpened) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> finished_run;
        std::string folder;  // below the root
    };
    const std::vector<Case> cases = {
        {"renaming run, previews swapped", &Scene::rename_project, "P_PointCloud/Previews"},
        {"renaming run, point-cloud folder swapped", &Scene::rename_project, "P_PointCloud"},
        {"merge, point-cloud folder swapped", &Scene::merge_source_into_project, "P_PointCloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene run;
        c.finished_run(run);
        run.swap_at_first(Call::rename, run.root + "/" + c.folder);
        const OpenedLog opened = setup_logging(run.root);
        undo_last_run(examine_undo(run.root), *opened.log);
        run.expect_outside_untouched();
    }
}

TEST(SwappedRunFolders, RecoveryActsOnlyInTheFoldersItOpened) {
    for (const RecoveryAction action : {RecoveryAction::roll_back, RecoveryAction::finish}) {
        SCOPED_TRACE(action == RecoveryAction::roll_back ? "roll back" : "finish");
        Scene run;
        testing::interrupt_project_rename(run.root, 3);
        run.swap_at_first(Call::rename, pointcloud_of(run.root));
        recover_interrupted_run(run.root, action);
        run.expect_outside_untouched();
    }
}

}  // namespace
}  // namespace trelvane
