#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/journal_read.h"
#include "journal/journal_refusal.h"
#include "journal/run_history.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/open_folder.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "recovery/interrupted_run.h"
#include "recovery/project_check.h"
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
    void interrupt_rename() { testing::interrupt_project_rename(root, 3); }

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

    // Once the folder was opened, it goes aside and a link takes its name, to a copy outside in
    // which every file is a link to one bait file: whatever is then read by the path (the
    // entry, its status, its bytes, its links) is the decoy's and tells otherwise than the
    // project.
    void swap_when_opened(const std::string& folder) {
        testing::write_file(bait, "Köder\n");
        copy_as_links(folder, outside);
        platform_seam::set_opened_folder_hook([this, folder](const std::string& path) {
            if (path == folder && !swapped_) {
                swapped_ = true;
                fs::rename(folder, folder + ".echt");
                fs::create_directory_symlink(outside, folder);
            }
        });
        outside_before_ = tree_snapshot(outside);
    }

    void expect_outside_untouched() {
        platform_seam::disarm();
        platform_seam::set_opened_folder_hook({});
        EXPECT_TRUE(swapped_) << "the run never reached the swap";
        EXPECT_EQ(tree_snapshot(outside), outside_before_);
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

    std::string bait = dir / "koeder.lsd";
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

// The records an undo or a recovery starts from are read through the root opened first: once
// the project folder is swapped for a link to a decoy that holds a valid record of its own,
// nothing of the decoy is taken.
TEST(SwappedRunFolders, RecordsAreReadOnlyThroughTheRootOpened) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> leave_record;
        std::function<bool(const OpenFolder&)> reads_a_record;
        std::function<bool(const std::string&)> reads_a_record_by_path;
    };
    const std::vector<Case> cases = {
        {"history of a finished run", &testing::rename_by_single_run,
         [](const OpenFolder& root) { return read_last_finished_run(root).has_value(); },
         [](const std::string& root) { return read_last_finished_run(root).has_value(); }},
        {"journal of an interrupted run",
         [](const std::string& root) { testing::interrupt_project_rename(root, 3); },
         [](const OpenFolder& root) { return read_run_journal_at(root).has_value(); },
         [](const std::string& root) { return read_run_journal(root).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene run;
        fs::copy(run.root, run.outside, fs::copy_options::recursive);
        c.leave_record(run.outside);
        const OpenFolder root = open_folder(run.root, LastLink::follow);
        fs::rename(run.root, run.root + ".echt");
        fs::create_directory_symlink(run.outside, run.root);
        ASSERT_TRUE(c.reads_a_record_by_path(run.root)) << "the decoy holds no valid record";
        EXPECT_FALSE(c.reads_a_record(root));
    }
}

// A source whose point-cloud folder became a link out of it after it was chosen fails before
// its LSDX is read: the decoy's LSDX, which the run must not take, does not even parse.
TEST(SwappedRunFolders, AMergeSourceSwappedForALinkOutIsNotReadThrough) {
    Scene run;
    const ProjectRecord target = *analyze_merge_target(run.root).record;
    const ProjectRecord source =
        *analyze_source_project(make_project(run.dir / "quellen", "Q", with_scans(2)));
    fs::copy(source.pointcloud, run.outside, fs::copy_options::recursive);
    testing::write_file(fs::path(run.outside) / fs::path(source.lsdx).filename(), "<kaputt");
    fs::rename(source.pointcloud, source.pointcloud + ".echt");
    fs::create_directory_symlink(run.outside, source.pointcloud);

    const MergeRunResult result = run_merge(target, {source}, {});
    ASSERT_EQ(result.failed, 1u);
    EXPECT_NE(result.errors.at(0).find("PointCloud-Ordner"), std::string::npos)
        << result.errors.at(0);
    EXPECT_EQ(result.errors.at(0).find("kein gültiges XML"), std::string::npos);
}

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
TEST(SwappedRunFolders, EachCheckReadsOnlyThroughTheFoldersItOpened) {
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
        {"undo examination of a merge", &Scene::merge_source_into_project,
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
            Scene run;
            check.leave(run);
            const std::string unswapped = check.tell(run.root);
            run.swap_when_opened(run.root + folder);
            EXPECT_EQ(check.tell(run.root), unswapped);
            run.expect_outside_untouched();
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

// How a run that acted on an examination ended.
struct Acted {
    RunEnd end = RunEnd::done;
    RefusalReason reason = RefusalReason::none;
    std::string message;
};

// The undo and recovery work in the folders their examination read through: a folder of the
// project put in place of the one shown, a copy that holds the same files, is refused before
// any change, and the copy itself could go the same way.
TEST(SwappedRunFolders, ARunOnAnExaminationRefusesFoldersOtherThanTheOnesShown) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> leave;
        // Examines the project and gives the run acting on what was shown.
        std::function<std::function<Acted()>(const std::string& root)> examine;
        std::function<bool(const std::string& root)> could_go;
    };
    const std::vector<Case> cases = {
        {"undo", &Scene::rename_project,
         [](const std::string& root) {
             return [root, shown = examine_undo(root)] {
                 EXPECT_TRUE(shown.can_undo()) << told(shown);
                 const OpenedLog opened = setup_logging(root);
                 const UndoResult result = undo_last_run(shown, *opened.log);
                 return Acted{result.end, result.refusal, result.message};
             };
         },
         [](const std::string& root) { return examine_undo(root).can_undo(); }},
        {"recovery", &Scene::interrupt_rename,
         [](const std::string& root) {
             return [shown = examine_interrupted_run(root)] {
                 EXPECT_TRUE(shown && shown->can_roll_back()) << told(shown);
                 const RecoveryResult result =
                     recover_examined_run(*shown, RecoveryAction::roll_back);
                 return Acted{result.end, result.refusal, result.message};
             };
         },
         [](const std::string& root) { return examine_interrupted_run(root)->can_roll_back(); }},
    };
    for (const Case& c : cases) {
        for (const std::string folder : {"", "/P_PointCloud"}) {
            SCOPED_TRACE(std::string(c.what) + ", replaced: P" + folder);
            Scene run;
            c.leave(run);
            const std::function<Acted()> act = c.examine(run.root);
            const std::string replaced = run.root + folder;
            fs::rename(replaced, replaced + ".alt");
            fs::copy(replaced + ".alt", replaced, fs::copy_options::recursive);
            setup_logging(run.root);  // a refusal is logged
            const std::vector<std::string> shown_tree = without_log(replaced + ".alt");
            const std::vector<std::string> copy_tree = without_log(replaced);
            const Acted acted = act();
            EXPECT_EQ(acted.end, RunEnd::refused) << acted.message;
            EXPECT_EQ(acted.reason, RefusalReason::not_the_shown_run) << acted.message;
            EXPECT_EQ(without_log(replaced + ".alt"), shown_tree);
            EXPECT_EQ(without_log(replaced), copy_tree);
            EXPECT_TRUE(c.could_go(run.root));
        }
    }
}

}  // namespace
}  // namespace trelvane
