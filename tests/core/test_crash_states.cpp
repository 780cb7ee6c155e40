// A run recorded call by call through the platform's fault seam, and before each call the
// project as a crash there would leave it on a file system that keeps only synced folder
// entries: each folder as its last sync saw it (files with the bytes their inode holds at the
// crash). Every such state is rebuilt and recovered both ways; each must end consistent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/platform_seam.h"
#include "recovery/interrupted_run.h"
#include "recovery/run_recovery.h"
#include "recovery/undo_run.h"
#include "rename/single_project.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
namespace pf = platform_seam;

using testing::files_of;
using testing::make_project;
using testing::read_file;
using testing::TempDir;
using testing::with_scans;

using Snapshot = std::map<std::string, std::string>;

struct Entry {
    bool folder = false;
    ino_t inode = 0;
    std::string bytes;
    struct timespec modified {};
    bool operator==(const Entry& other) const {
        return folder == other.folder && inode == other.inode && bytes == other.bytes &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};
using Folder = std::map<std::string, Entry>;  // by name
using Tree = std::map<std::string, Folder>;   // by folder path relative to the root ("" the root)

Tree tree_now(const std::string& root) {
    Tree tree;
    tree[""];
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(item.path().c_str(), &info) != 0) {
            continue;
        }
        const std::string folder = fs::relative(item.path().parent_path(), root).string();
        Entry entry{S_ISDIR(info.st_mode), info.st_ino, {}, info.st_mtim};
        if (entry.folder) {
            tree[fs::relative(item.path(), root).string()];
        } else {
            entry.bytes = read_file(item.path());
        }
        tree[folder == "." ? "" : folder][item.path().filename().string()] = entry;
    }
    return tree;
}

// Each folder as durable says, each file with the bytes its inode holds now (or held when last
// seen, for an inode since unlinked).
Tree crash_state(const Tree& durable, const Tree& now) {
    std::map<ino_t, const Entry*> by_inode;
    for (const auto& [path, folder] : now) {
        for (const auto& [name, entry] : folder) {
            by_inode[entry.inode] = &entry;
        }
    }
    Tree state = durable;
    for (auto& [path, folder] : state) {
        for (auto& [name, entry] : folder) {
            if (const auto found = by_inode.find(entry.inode);
                !entry.folder && found != by_inode.end()) {
                entry.bytes = found->second->bytes;
                entry.modified = found->second->modified;
            }
        }
    }
    return state;
}

void rebuild(const Tree& state, const std::string& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [path, folder] : state) {  // parents sort before their children
        const fs::path at = path.empty() ? fs::path(root) : fs::path(root) / path;
        fs::create_directories(at);
        for (const auto& [name, entry] : folder) {
            if (entry.folder) {
                continue;
            }
            testing::write_file((at / name).string(), entry.bytes);
            const struct timespec times[2] = {entry.modified, entry.modified};
            ::utimensat(AT_FDCWD, (at / name).c_str(), times, 0);
        }
    }
}

Snapshot without_history(Snapshot files) {
    files.erase(".trelvane-letzter-lauf");
    return files;
}

// The distinct crash states of the run, the state after its end included.
std::vector<Tree> crash_states_of(const std::string& root, const std::function<void()>& run,
                                  std::vector<pf::Fault> faults = {}) {
    std::vector<Tree> states;
    Tree durable = tree_now(root);
    const auto add = [&](const Tree& now) {
        Tree state = crash_state(durable, now);
        if (states.empty() || !(states.back() == state)) {
            states.push_back(std::move(state));
        }
    };
    pf::arm(std::move(faults), nullptr, [&](const pf::RecordedCall& call) {
        const Tree now = tree_now(root);
        add(now);
        if (call.call == pf::Call::sync_file_system) {
            durable = now;
        } else if (call.call == pf::Call::sync_folder && call.path.starts_with(root)) {
            std::string folder = fs::relative(call.path, root).string();
            durable[folder == "." ? "" : folder] = now.at(folder == "." ? "" : folder);
        }
    });
    run();
    pf::disarm();
    add(tree_now(root));
    return states;
}

struct Expected {
    Snapshot before;  // what a rollback (or a crash before the journal) leaves
    Snapshot after;   // what finishing (or a crash after the journal went) leaves
    bool can_finish = true;
};

void check_every_state_recovers(const std::vector<Tree>& states, const std::string& root,
                                const Expected& expected) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        for (const RecoveryAction action : {RecoveryAction::roll_back, RecoveryAction::finish}) {
            const bool back = action == RecoveryAction::roll_back;
            if (!back && !expected.can_finish) {
                continue;
            }
            SCOPED_TRACE("crash state " + std::to_string(i) + " of " +
                         std::to_string(states.size()) + (back ? ", rolled back" : ", finished"));
            rebuild(states[i], root);
            const bool had_journal = has_run_journal(root);
            const std::optional<InterruptedRun> run = examine_interrupted_run(root);
            if (back && run && run->history_used_up) {
                // An undo past the removal of its history can only be finished.
                const Snapshot unchanged = files_of(root);
                EXPECT_EQ(recover_interrupted_run(root, action).end, RunEnd::refused);
                EXPECT_EQ(files_of(root), unchanged);
                continue;
            }
            const RecoveryResult result = recover_interrupted_run(root, action);
            ASSERT_EQ(result.end, had_journal ? RunEnd::done : RunEnd::nothing_to_do)
                << result.message;
            const Snapshot files = files_of(root);
            if (!had_journal) {
                EXPECT_TRUE(files == expected.before || files == expected.after);
            } else if (back) {
                EXPECT_EQ(files, expected.before);
            } else {
                EXPECT_EQ(without_history(files), without_history(expected.after));
            }
        }
    }
}

TEST(CrashStates, EveryStateARenameOrItsUndoCanLeaveIsRecoveredBothWays) {
    TempDir dir;
    const std::string root = make_project(dir.path(), "P", with_scans(3));
    const std::string place = (dir / "crash") + "/P";
    const Snapshot before = files_of(root);
    const std::vector<Tree> rename_states = crash_states_of(root, [&] {
        std::ostringstream out;
        const SingleProjectAnalysis analysis = analyze_single_project(root, {}, out);
        ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned);
        ASSERT_TRUE(execute_single_project_plan(*analysis.job, *analysis.log).succeeded());
    });
    const Snapshot renamed = files_of(root);
    const std::vector<Tree> undo_states = crash_states_of(
        root, [&] { ASSERT_EQ(undo_last_run_in_its_log(examine_undo(root)).end, RunEnd::done); });
    EXPECT_GT(rename_states.size(), 4u);
    {
        SCOPED_TRACE("rename");
        check_every_state_recovers(rename_states, place, {before, renamed});
    }
    {
        SCOPED_TRACE("undo");
        check_every_state_recovers(undo_states, place, {renamed, before});
    }
}

// With and without a source that fails after its first copy took its name (its copies are
// removed again and the journal marks it).
TEST(CrashStates, EveryStateAMergeCanLeaveIsRolledBack) {
    for (const bool failing_source : {false, true}) {
        SCOPED_TRACE(failing_source ? "a source fails" : "every source merged");
        TempDir dir;
        const ProjectRecord target =
            *analyze_merge_target(make_project(dir.path(), "Ziel", with_scans(1))).record;
        const ProjectRecord source =
            *analyze_source_project(make_project(dir.path(), "Quelle", with_scans(2)));
        const ProjectRecord second =
            *analyze_source_project(make_project(dir.path(), "Zweite", with_scans(1)));
        const Snapshot before = files_of(target.path);
        std::vector<pf::Fault> faults;
        if (failing_source) {
            faults.push_back({pf::Call::rename, ".lsd", 1, EIO, false, 1});
        }
        const std::vector<Tree> states = crash_states_of(
            target.path,
            [&] {
                const MergeRunResult result = run_merge(target, {source, second}, {});
                ASSERT_TRUE(result.completed());
                ASSERT_EQ(result.failed, failing_source ? 1u : 0u);
            },
            faults);
        EXPECT_GT(states.size(), 4u);
        check_every_state_recovers(states, (dir / "crash") + "/Ziel",
                                   {before, files_of(target.path), false});
    }
}

}  // namespace
}  // namespace trelvane
