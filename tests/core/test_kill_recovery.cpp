// The real trelvane-cli killed with SIGKILL at many points of a rename, a batch run and a merge
// of a few thousand scans; after each kill recovery runs both ways, each renaming project on its
// own copy of what the kill left (a merge can only be rolled back; finishing it is refused).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "merge/merge_engine.h"
#include "project/file_io.h"
#include "recovery/interrupted_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_mask.h"

extern char** environ;

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::SmallFileSystem;
using testing::TempDir;

constexpr int scan_count = 2000;

// The runs' folders, on a memory file system: one of their own where root may mount one, else
// the shared one most systems offer. A kill stops the program but keeps what it wrote, on any
// file system, while thousands of syncs on a disk would only slow the test down.
std::string memory_folder() {
    std::error_code error;
    const bool shared = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
    return shared ? "/dev/shm" : std::string();
}

class KillPlace {
  public:
    KillPlace()
        : memory_(mount_point_.path(), "2g"),
          dir_(memory_.mounted() ? mount_point_.path() : memory_folder()) {}
    std::string operator/(std::string_view relative) const { return dir_ / relative; }

  private:
    TempDir mount_point_;
    SmallFileSystem memory_;
    TempDir dir_;
};

// The runs only rename files and replace the LSDX by a new file, so copies of a project can share
// their files' data: hard links make copying a few thousand files cheap.
void link_copy(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

std::string cli_path() {
    const char* bin = std::getenv("TRELVANE_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/trelvane-cli";
}

pid_t start_cli(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{cli_path()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        throw std::runtime_error("cannot start " + all[0]);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_cli(const std::vector<std::string>& arguments) {
    return wait_for(start_cli(arguments));
}

long file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// Where to kill: once the project log holds log_bytes (or once the journal has appeared, or
// the LSDX file has been replaced by the save), and delay later.
enum class Until { log_size, journal_written, lsdx_saved };
struct KillPoint {
    long log_bytes = 0;
    std::chrono::microseconds delay{0};
    Until until = Until::log_size;
};

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool reached(const std::string& root, const KillPoint& point, ino_t lsdx_before) {
    switch (point.until) {
        case Until::journal_written:
            return has_run_journal(root);
        case Until::lsdx_saved:
            return inode_of(pointcloud_of(root) + "/Halle.lsdx") != lsdx_before;
        case Until::log_size:
            break;
    }
    return file_size(root + "/renamer.log") >= point.log_bytes;
}

// Kills the process once reached() holds, after delay; true when it was still running then.
bool kill_when(pid_t pid, const std::function<bool()>& reached, std::chrono::microseconds delay) {
    int status = 0;
    while (!reached()) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return false;
        }
        const timespec pause{0, 20'000};
        nanosleep(&pause, nullptr);
    }
    if (delay.count() > 0) {
        const timespec pause{0, static_cast<long>(delay.count()) * 1000};
        nanosleep(&pause, nullptr);
    }
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return running;
}

// Kills the run at the point; true when the process was still running then.
bool kill_rename_at(const std::string& root, const KillPoint& point) {
    const ino_t lsdx_before = inode_of(pointcloud_of(root) + "/Halle.lsdx");
    const pid_t pid = start_cli({"rename", "--yes", root});
    const auto reached_point = [&] { return reached(root, point, lsdx_before); };
    return kill_when(pid, reached_point, point.delay);
}

// Every file of the point-cloud folder with its bytes, LSDX backups left out (a run that was
// stopped may or may not have made one); names that only a stopped step leaves are counted.
struct Snapshot {
    std::map<std::string, std::string> files;
    std::vector<std::string> leftovers;
    bool operator==(const Snapshot&) const = default;
};

// foreign: a file the test put under a name of the kind the run leaves, which is no leftover.
Snapshot snapshot_of(const std::string& root, std::string_view foreign = {}) {
    Snapshot snapshot;
    const std::string pointcloud = pointcloud_of(root);
    for (const auto& entry : fs::recursive_directory_iterator(pointcloud)) {
        const std::string relative = entry.path().string().substr(pointcloud.size() + 1);
        const std::string name = entry.path().filename().string();
        if (name != foreign &&
            (name.find("_temp_") != std::string::npos || name.find(".tmp-") != std::string::npos ||
             name.starts_with(merge_copy_temp_prefix))) {
            snapshot.leftovers.push_back(relative);
        } else if (entry.is_regular_file() && name.find(".lsdx.backup_") == std::string::npos) {
            snapshot.files[relative] = read_whole_file(entry.path().string());
        }
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // The history of the last finished run is kept on purpose, not left behind.
        if (name.starts_with(".trelvane") && name != run_history_file_name) {
            snapshot.leftovers.push_back(name);
        }
    }
    return snapshot;
}

std::vector<KillPoint> kill_points(const std::string& reference_log) {
    const std::string log = read_file(reference_log);
    // The analysis names the cluster too, but without quotes.
    const long renames_end = static_cast<long>(log.find(" - INFO - Clustername: '"));
    const long rewrite_end = static_cast<long>(log.find("LSDX-Datei erfolgreich aktualisiert"));
    std::vector<KillPoint> points{{0, {}}};
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
        points.push_back({0, delay, Until::journal_written});
    }
    for (int i = 1; i <= 7; ++i) {
        points.push_back({renames_end * i / 8, {}});
    }
    for (int i = 1; i <= 2; ++i) {
        points.push_back({renames_end + (rewrite_end - renames_end) * i / 3, {}});
    }
    // The save, its mark and the journal's removal follow the last rewrite line closely.
    points.push_back({rewrite_end - 200, std::chrono::microseconds(3'000)});
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(300)}) {
        points.push_back({0, delay, Until::lsdx_saved});
    }
    points.push_back({static_cast<long>(log.size()), {}});
    return points;
}

TEST(KillRecovery, EveryKillOfARenameRollsBackAndFinishesToExactlyOneConsistentState) {
    const KillPlace dir;
    ProjectShape shape;
    shape.scans = scan_count;
    const std::string template_root = make_project(dir / "vorlage", "Halle", shape);
    const Snapshot before = snapshot_of(template_root);

    // An uninterrupted run with the same inputs: its LSDX bytes do not depend on the time.
    const std::string reference_root = dir / "referenz/Halle";
    link_copy(dir / "vorlage", dir / "referenz");
    ASSERT_EQ(run_cli({"rename", "--yes", reference_root}), 0);
    const Snapshot after = snapshot_of(reference_root);
    ASSERT_TRUE(after.leftovers.empty());
    ASSERT_NE(after.files, before.files);

    int kills = 0, with_journal = 0, lsdx_saved = 0, rolled_back = 0, finished = 0;
    int untouched_or_done = 0;
    std::size_t index = 0;
    for (const KillPoint& point : kill_points(reference_root + "/renamer.log")) {
        SCOPED_TRACE("kill point " + std::to_string(index) + " at " +
                     std::to_string(point.log_bytes) + " bytes + " +
                     std::to_string(point.delay.count()) + " µs");
        const std::string run_dir = dir / ("lauf_" + std::to_string(index));
        const std::string copy_dir = dir / ("kopie_" + std::to_string(index++));
        link_copy(dir / "vorlage", run_dir);
        const std::string root = run_dir + "/Halle";
        kills += kill_rename_at(root, point) ? 1 : 0;

        const std::optional<InterruptedRun> run = examine_interrupted_run(root);
        link_copy(run_dir, copy_dir);
        const std::string copy_root = copy_dir + "/Halle";
        if (run) {
            ++with_journal;
            lsdx_saved += run->lsdx == LsdxState::new_content ? 1 : 0;
            EXPECT_TRUE(run->mismatches.empty());
            EXPECT_EQ(run_cli({"recover", root}), 1);
        } else {
            EXPECT_EQ(run_cli({"recover", root}), 0);
        }

        EXPECT_EQ(run_cli({"recover", "--rollback", copy_root}), 0);
        EXPECT_EQ(run_cli({"recover", "--finish", root}), 0);
        EXPECT_FALSE(has_run_journal(copy_root));
        EXPECT_FALSE(has_run_journal(root));
        const Snapshot rolled = snapshot_of(copy_root);
        const Snapshot done = snapshot_of(root);
        if (run) {
            EXPECT_EQ(rolled, before);
            EXPECT_EQ(done, after);
            rolled_back += rolled == before ? 1 : 0;
            finished += done == after ? 1 : 0;
        } else {
            // Killed before the journal was written or after it was removed: nothing to do,
            // and the project already stands in one of the two consistent states.
            EXPECT_TRUE(rolled == before || rolled == after);
            EXPECT_EQ(done, rolled);
            untouched_or_done += 1;
        }
        fs::remove_all(run_dir);
        fs::remove_all(copy_dir);
    }
    std::cout << "Abbrüche: " << index << " Kill-Punkte, " << kills << " Läufe getroffen, "
              << with_journal << " mit Journal (" << lsdx_saved << " mit gespeicherter LSDX), "
              << rolled_back << " zurückgerollt, " << finished << " abgeschlossen, "
              << untouched_or_done << " ohne Journal in einem stimmigen Zustand\n";
    EXPECT_GE(with_journal, 12);
}

// Kill points spread over a run whose logs grow to total bytes: at the start, at each tenth and
// at the end, each also a moment later.
std::vector<KillPoint> spread_kill_points(long total) {
    std::vector<KillPoint> points;
    for (int i = 0; i <= 10; ++i) {
        points.push_back({total * i / 10, {}});
    }
    for (int i = 1; i <= 9; i += 2) {
        points.push_back({total * i / 10, std::chrono::microseconds(700)});
    }
    return points;
}

const std::vector<std::string> batch_projects{"Halle_A", "Halle_B", "Halle_C", "Halle_D"};
constexpr int batch_scans = 300;

// What the batch run and its projects have logged: it grows with every step of the run.
long batch_log_bytes(const std::string& main_folder) {
    long bytes = file_size(main_folder + "/batch_summary.log");
    for (const std::string& name : batch_projects) {
        bytes += file_size(main_folder + "/" + name + "/renamer.log");
    }
    return bytes;
}

TEST(KillRecovery, EveryKillOfABatchRunLeavesEachProjectRecoverableBothWays) {
    const KillPlace dir;
    std::map<std::string, Snapshot> before;
    for (const std::string& name : batch_projects) {
        before[name] =
            snapshot_of(make_project(dir / "vorlage", name, testing::with_scans(batch_scans)));
    }
    link_copy(dir / "vorlage", dir / "referenz");
    ASSERT_EQ(run_cli({"batch", "--yes", dir / "referenz"}), 0);
    std::map<std::string, Snapshot> after;
    for (const std::string& name : batch_projects) {
        after[name] = snapshot_of(dir / ("referenz/" + name));
        ASSERT_TRUE(after[name].leftovers.empty());
        ASSERT_NE(after[name].files, before[name].files);
    }

    int points = 0, kills = 0, kills_with_journal = 0, with_journal = 0, rolled_back = 0;
    int finished = 0, untouched = 0, done = 0;
    for (const KillPoint& point : spread_kill_points(batch_log_bytes(dir / "referenz"))) {
        SCOPED_TRACE("kill point " + std::to_string(points) + " at " +
                     std::to_string(point.log_bytes) + " bytes + " +
                     std::to_string(point.delay.count()) + " µs");
        const std::string run_dir = dir / ("lauf_" + std::to_string(points));
        const std::string copy_dir = dir / ("kopie_" + std::to_string(points++));
        link_copy(dir / "vorlage", run_dir);
        const auto reached_point = [&] { return batch_log_bytes(run_dir) >= point.log_bytes; };
        kills += kill_when(start_cli({"batch", "--yes", run_dir}), reached_point, point.delay);
        link_copy(run_dir, copy_dir);

        bool journal_left = false;
        for (const std::string& name : batch_projects) {
            SCOPED_TRACE(name);
            const std::string root = run_dir + "/" + name;
            const std::string copy_root = copy_dir + "/" + name;
            const std::optional<InterruptedRun> run = examine_interrupted_run(root);
            if (!run) {
                const Snapshot now = snapshot_of(root);
                EXPECT_TRUE(now == before[name] || now == after[name]);
                untouched += now == before[name] ? 1 : 0;
                done += now == after[name] ? 1 : 0;
                continue;
            }
            journal_left = true;
            ++with_journal;
            EXPECT_TRUE(run->mismatches.empty());
            EXPECT_EQ(run->journal.plan.kind, RunKind::batch_project);
            EXPECT_EQ(run_cli({"recover", "--rollback", copy_root}), 0);
            EXPECT_EQ(run_cli({"recover", "--finish", root}), 0);
            EXPECT_FALSE(has_run_journal(copy_root));
            EXPECT_FALSE(has_run_journal(root));
            const Snapshot rolled = snapshot_of(copy_root);
            const Snapshot completed = snapshot_of(root);
            EXPECT_EQ(rolled, before[name]);
            EXPECT_EQ(completed, after[name]);
            rolled_back += rolled == before[name] ? 1 : 0;
            finished += completed == after[name] ? 1 : 0;
        }
        kills_with_journal += journal_left ? 1 : 0;
        fs::remove_all(run_dir);
        fs::remove_all(copy_dir);
    }
    std::cout << "Batch-Abbrüche: " << points << " Kill-Punkte, " << kills << " Läufe getroffen, "
              << kills_with_journal << " mit Journal; " << with_journal << " Projekte mit Journal, "
              << rolled_back << " zurückgerollt, " << finished << " abgeschlossen; ohne Journal "
              << untouched << " unberührt, " << done << " fertig\n";
    EXPECT_GE(kills_with_journal, 8);
}

constexpr int merge_target_scans = 200;
constexpr int merge_source_scans = 400;
const std::vector<std::string> merge_sources{"Quelle_1", "Quelle_2", "Quelle_3"};
// Where the first copy's temporary name would go: a file of the user's there stays untouched.
const std::string foreign_copy_name = std::string(merge_copy_temp_prefix) + "1_merged_1.lsd";

std::string merge_log_of(const std::string& root) {
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("merge_") && name.ends_with(".log")) {
            return entry.path().string();
        }
    }
    return {};
}

// The saved LSDX holds new UUIDs of its own; they are masked to compare with another run.
Snapshot with_uuids_masked(Snapshot snapshot) {
    for (auto& [name, bytes] : snapshot.files) {
        if (name.ends_with(".lsdx")) {
            bytes = testing::mask_new_uuids(bytes, {});
        }
    }
    return snapshot;
}

TEST(KillRecovery, EveryKillOfAMergeRollsBackToTheTargetByteForByteAndCannotBeFinished) {
    const KillPlace dir;
    const std::string target_template =
        make_project(dir / "vorlage", "Ziel", testing::with_scans(merge_target_scans));
    testing::write_file(pointcloud_of(target_template) + "/" + foreign_copy_name, "fremd");
    std::vector<std::string> arguments{"merge", "--yes", "Ziel"};
    for (const std::string& name : merge_sources) {
        make_project(dir / "vorlage", name, testing::with_scans(merge_source_scans));
        arguments.push_back(name);
    }
    const auto merge_arguments = [&](const std::string& folder) {
        std::vector<std::string> in_folder = arguments;
        for (std::size_t i = 2; i < in_folder.size(); ++i) {
            in_folder[i] = folder + "/" + in_folder[i];
        }
        return in_folder;
    };
    const Snapshot before = snapshot_of(target_template, foreign_copy_name);
    ASSERT_TRUE(before.leftovers.empty());

    link_copy(dir / "vorlage", dir / "referenz");
    ASSERT_EQ(run_cli(merge_arguments(dir / "referenz")), 0);
    const Snapshot after = with_uuids_masked(snapshot_of(dir / "referenz/Ziel", foreign_copy_name));
    ASSERT_TRUE(after.leftovers.empty());
    ASSERT_EQ(after.files.size(),
              before.files.size() + 2 * merge_sources.size() * merge_source_scans);
    ASSERT_EQ(after.files.at(foreign_copy_name), "fremd");
    const long total = file_size(merge_log_of(dir / "referenz/Ziel"));

    std::vector<KillPoint> points = spread_kill_points(total);
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
        points.push_back({0, delay, Until::journal_written});
        points.push_back({0, delay, Until::lsdx_saved});
    }
    int index = 0, kills = 0, with_journal = 0, lsdx_saved = 0, rolled_back = 0;
    int finish_refused = 0, untouched = 0, done = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE("kill point " + std::to_string(index) + " at " +
                     std::to_string(point.log_bytes) + " bytes + " +
                     std::to_string(point.delay.count()) + " µs");
        const std::string run_dir = dir / ("lauf_" + std::to_string(index++));
        link_copy(dir / "vorlage", run_dir);
        const std::string root = run_dir + "/Ziel";
        const std::string lsdx = pointcloud_of(root) + "/Ziel.lsdx";
        const ino_t lsdx_before = inode_of(lsdx);
        const auto reached_point = [&] {
            switch (point.until) {
                case Until::journal_written:
                    return has_run_journal(root);
                case Until::lsdx_saved:
                    return inode_of(lsdx) != lsdx_before;
                case Until::log_size:
                    break;
            }
            const std::string log = merge_log_of(root);
            return point.log_bytes == 0 || (!log.empty() && file_size(log) >= point.log_bytes);
        };
        kills += kill_when(start_cli(merge_arguments(run_dir)), reached_point, point.delay);

        const std::optional<InterruptedRun> run = examine_interrupted_run(root);
        if (run) {
            ++with_journal;
            lsdx_saved += run->lsdx == LsdxState::new_content ? 1 : 0;
            EXPECT_TRUE(run->mismatches.empty());
            EXPECT_FALSE(run->can_finish());
            const Snapshot killed = snapshot_of(root, foreign_copy_name);
            EXPECT_EQ(run_cli({"recover", "--finish", root}), 1);
            EXPECT_TRUE(has_run_journal(root));
            EXPECT_EQ(snapshot_of(root, foreign_copy_name), killed);
            finish_refused += 1;
            EXPECT_EQ(run_cli({"recover", "--rollback", root}), 0);
            EXPECT_FALSE(has_run_journal(root));
            const Snapshot rolled = snapshot_of(root, foreign_copy_name);
            EXPECT_EQ(rolled, before);
            rolled_back += rolled == before ? 1 : 0;
        } else {
            EXPECT_EQ(run_cli({"recover", "--rollback", root}), 0);
            const Snapshot now = snapshot_of(root, foreign_copy_name);
            EXPECT_TRUE(now == before || with_uuids_masked(now) == after);
            untouched += now == before ? 1 : 0;
            done += with_uuids_masked(now) == after ? 1 : 0;
        }
        fs::remove_all(run_dir);
    }
    std::cout << "Merge-Abbrüche: " << index << " Kill-Punkte, " << kills << " Läufe getroffen, "
              << with_journal << " mit Journal (" << lsdx_saved << " mit gespeicherter LSDX), "
              << rolled_back << " zurückgerollt, " << finish_refused
              << " Abschließen abgelehnt; ohne Journal " << untouched << " unberührt, " << done
              << " fertig\n";
    EXPECT_GE(with_journal, 10);
}

}  // namespace
}  // namespace trelvane
