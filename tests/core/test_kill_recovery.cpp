// The real trelvane-cli killed with SIGKILL at chosen points of a rename, a batch run and a
// merge; after each kill recovery runs both ways, each renaming project on its own copy of what
// the kill left (a merge can only be rolled back; finishing it is refused). A kill point is the
// number of file changes the program has made: it is traced and killed in place of the next one,
// so every kill lands on the same step on any machine, and what the project must look like
// afterwards follows from where the step lies in the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/journal_records.h"
#include "journal/run_history.h"
#include "merge/merge_engine.h"
#include "project/file_io.h"
#include "recovery/interrupted_run.h"
#include "tests/support/cli_program.h"
#include "tests/support/project_tree.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"
#include "tests/support/uuid_mask.h"

extern char** environ;

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::cli_path;
using testing::FileChange;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::run_traced;
using testing::SmallFileSystem;
using testing::TempDir;
using testing::TracedRun;

// Enough scans for three-digit names and a journal of many pages.
constexpr int scan_count = 120;

// The runs' folders, on a memory file system: one of their own where root may mount one, else
// the shared one most systems offer. A kill stops the program but keeps what it wrote, on any
// file system, while syncs on a disk would only slow the test down.
std::string memory_folder() {
    std::error_code error;
    const bool shared = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
    return shared ? "/dev/shm" : std::string();
}

class KillPlace {
  public:
    KillPlace()
        : memory_(mount_point_.path(), "1g"),
          dir_(memory_.mounted() ? mount_point_.path() : memory_folder()) {}
    std::string operator/(std::string_view relative) const { return dir_ / relative; }

  private:
    TempDir mount_point_;
    SmallFileSystem memory_;
    TempDir dir_;
};

// The runs only rename files and replace the LSDX by a new file, so copies of a project can share
// their files' data: hard links make copying cheap.
void link_copy(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

std::vector<std::string> cli_command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), cli_path());
    return arguments;
}

// The program on its own, untraced, so that the sanitizer checks it for leaks too.
int run_cli(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = cli_command(arguments);
    const std::vector<char*> argv = testing::argv_of(all);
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
    int status = 0;
    waitpid(pid, &status, 0);
    return testing::exit_status(status);
}

// The reference run of a command: it runs to its end, traced, and hands back its changes.
std::vector<FileChange> reference_changes(const std::vector<std::string>& arguments) {
    const TracedRun run = run_traced(cli_command(arguments));
    EXPECT_EQ(run.status, 0);
    return run.changes;
}

// What an entry a run changes is, told by its name.
std::string kind_of(const FileChange& change) {
    const std::string name = fs::path(change.path).filename().string();
    const bool removed = change.call == "unlink" || change.call == "unlinkat";
    std::string kind = "other";
    if (name == "renamer.log" || name == "batch_summary.log" ||
        (name.starts_with("merge_") && name.ends_with(".log"))) {
        kind = "log";
    } else if (name == journal_file_name) {
        kind = "journal";
    } else if (name.starts_with(journal_file_name)) {
        kind = "journal temp";
    } else if (name == run_history_file_name) {
        kind = "history";
    } else if (name.starts_with("." + std::string(run_history_file_name))) {
        kind = "history temp";
    } else if (name.find(".lsdx.backup_") != std::string::npos) {
        kind = "backup";
    } else if (name.find("_temp_") != std::string::npos) {
        kind = "temp name";
    } else if (name.starts_with(merge_copy_temp_prefix)) {
        kind = "copy temp";
    } else if (name.find(".lsdx.tmp-") != std::string::npos) {
        kind = "lsdx temp";
    } else if (name.ends_with(".lsdx")) {
        kind = "lsdx";
    } else if (name.ends_with(".lsd") || name.ends_with(".png")) {
        kind = "scan file";
    }
    return removed ? kind + " removed" : kind;
}

// Consecutive changes of one kind, log lines between them aside: one step of the run, such as
// the phase that gives every LSD file its temporary name, or the save of the LSDX.
struct Stretch {
    std::string kind;
    std::vector<std::size_t> changes;  // their indices in the run
    std::size_t first() const { return changes.front(); }
    std::size_t middle() const { return changes[changes.size() / 2]; }
};

// The steps of a run; with within, only of the changes whose path holds it.
std::vector<Stretch> stretches_of(const std::vector<FileChange>& changes,
                                  std::string_view within = {}) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string kind = kind_of(changes[i]);
        if (kind == "log" || changes[i].path.find(within) == std::string::npos) {
            continue;
        }
        if (stretches.empty() || stretches.back().kind != kind) {
            stretches.push_back({kind, {}});
        }
        stretches.back().changes.push_back(i);
    }
    return stretches;
}

// Where a journal lives in a run: made by the change at made (its temporary file renamed into
// place), removed by the change at removed. A kill before change p leaves it when made < p <=
// removed.
struct JournalSpan {
    std::size_t made = 0;
    std::size_t removed = 0;
    bool left_by_kill_before(std::size_t p) const { return made < p && p <= removed; }
};

JournalSpan journal_span(const std::vector<Stretch>& stretches) {
    JournalSpan span;
    bool found = false;
    for (const Stretch& stretch : stretches) {
        if (stretch.kind == "journal" && !found) {
            span.made = stretch.first();
            found = true;
        } else if (stretch.kind == "journal removed") {
            span.removed = stretch.first();
        }
    }
    EXPECT_TRUE(found && span.removed > span.made) << "no journal made and removed";
    return span;
}

std::size_t first_of_kind(const std::vector<Stretch>& stretches, std::string_view kind) {
    for (const Stretch& stretch : stretches) {
        if (stretch.kind == kind) {
            return stretch.first();
        }
    }
    ADD_FAILURE() << "no change of kind " << kind;
    return 0;
}

// Kills before the first change, before the first change of every step, half-way through the
// first step of each kind that changes many files (the first renaming phase, the first source's
// copies), and never (the run ends by itself). A step's end needs no kill of its own: the next
// step's first change is the same point with the last change of the step made.
std::vector<std::size_t> kill_points(const std::vector<FileChange>& changes) {
    constexpr std::size_t many = 10;
    std::vector<std::size_t> points{0};
    std::set<std::string> halved;
    for (const Stretch& stretch : stretches_of(changes)) {
        points.push_back(stretch.first());
        if (stretch.changes.size() >= many && halved.insert(stretch.kind).second) {
            points.push_back(stretch.middle());
        }
    }
    points.push_back(changes.size());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Runs the command killed before change point of reference; checks that the kill met a change
// of the same kind there. True when it was killed.
bool kill_at(const std::vector<std::string>& arguments, const std::vector<FileChange>& reference,
             std::size_t point) {
    const TracedRun run = run_traced(cli_command(arguments), point);
    EXPECT_EQ(run.killed, point < reference.size());
    if (!run.killed) {
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(run.changes.size(), point);
    for (std::size_t i = 0; i < run.changes.size() && i < reference.size(); ++i) {
        if (kind_of(run.changes[i]) != kind_of(reference[i]) ||
            run.changes[i].call != reference[i].call) {
            ADD_FAILURE() << "change " << i
                          << " differs from the reference run: " << run.changes[i].call << " "
                          << run.changes[i].path;
            break;
        }
    }
    return run.killed;
}

// Where the reference run's journal lives and its first LSDX save: what each kill point of the
// run is judged by.
struct ReferenceSteps {
    JournalSpan journal;
    std::size_t lsdx_saved = 0;
};

ReferenceSteps reference_steps(const std::vector<FileChange>& reference) {
    const std::vector<Stretch> steps = stretches_of(reference);
    return {journal_span(steps), first_of_kind(steps, "lsdx")};
}

// Names the kill point and the change the run was killed before, for the trace.
std::string kill_trace(const std::vector<FileChange>& reference, std::size_t point) {
    const std::string step = point < reference.size()
                                 ? kind_of(reference[point]) + " " + reference[point].path
                                 : "dem Ende";
    return "kill before change " + std::to_string(point) + ": " + step;
}

// A copy of "vorlage" in "lauf_<point>" whose run, given its arguments for the copy's folder, is
// killed before change point of reference. Returns the copy's folder.
std::string killed_copy(
    const KillPlace& dir,
    const std::function<std::vector<std::string>(const std::string&)>& arguments,
    const std::vector<FileChange>& reference, std::size_t point) {
    const std::string run_dir = dir / ("lauf_" + std::to_string(point));
    link_copy(dir / "vorlage", run_dir);
    kill_at(arguments(run_dir), reference, point);
    return run_dir;
}

// Every file of the point-cloud folder with its bytes, LSDX backups left out (a run that was
// stopped may or may not have made one); names that only a stopped step leaves are counted.
struct Snapshot {
    std::map<std::string, std::string> files;
    std::vector<std::string> leftovers;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& snapshot, std::ostream* out) {
    *out << snapshot.files.size() << " Dateien, übrig:";
    for (const std::string& name : snapshot.leftovers) {
        *out << ' ' << name;
    }
}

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

#define SKIP_WITHOUT_TRACING()                                                       \
    if (!testing::tracing_available()) {                                             \
        GTEST_SKIP() << "Dieses System erlaubt keinem Test, sein Kind zu verfolgen"; \
    }

TEST(KillRecovery, EveryKillOfARenameRollsBackAndFinishesToExactlyOneConsistentState) {
    SKIP_WITHOUT_TRACING();
    const KillPlace dir;
    ProjectShape shape;
    shape.scans = scan_count;
    const std::string template_root = make_project(dir / "vorlage", "Halle", shape);
    const Snapshot before = snapshot_of(template_root);

    // An uninterrupted run with the same inputs: its LSDX bytes do not depend on the time.
    const std::string reference_root = dir / "referenz/Halle";
    link_copy(dir / "vorlage", dir / "referenz");
    const std::vector<FileChange> reference =
        reference_changes({"rename", "--yes", reference_root});
    const Snapshot after = snapshot_of(reference_root);
    ASSERT_TRUE(after.leftovers.empty());
    ASSERT_NE(after.files, before.files);
    const auto [journal, lsdx_saved] = reference_steps(reference);

    int with_journal = 0;
    const std::vector<std::size_t> points = kill_points(reference);
    for (const std::size_t point : points) {
        SCOPED_TRACE(kill_trace(reference, point));
        const std::string run_dir = killed_copy(
            dir,
            [](const std::string& folder) {
                return std::vector<std::string>{"rename", "--yes", folder + "/Halle"};
            },
            reference, point);
        const std::string copy_dir = dir / ("kopie_" + std::to_string(point));
        const std::string root = run_dir + "/Halle";

        const std::optional<InterruptedRun> run = examine_interrupted_run(root);
        link_copy(run_dir, copy_dir);
        const std::string copy_root = copy_dir + "/Halle";
        ASSERT_EQ(run.has_value(), journal.left_by_kill_before(point));
        if (run) {
            ++with_journal;
            EXPECT_EQ(run->lsdx == LsdxState::new_content, lsdx_saved < point);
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
        } else {
            // Killed before the journal was made or after it was removed: nothing to do, and
            // the project already stands in the state before or after the run.
            const Snapshot& expected = point <= journal.made ? before : after;
            EXPECT_EQ(rolled, expected);
            EXPECT_EQ(done, expected);
        }
        fs::remove_all(run_dir);
        fs::remove_all(copy_dir);
    }
    std::cout << "Abbrüche: " << points.size() << " Kill-Punkte unter " << reference.size()
              << " Änderungen, " << with_journal << " mit Journal\n";
    EXPECT_GE(with_journal, 12);
}

const std::vector<std::string> batch_projects{"Halle_A", "Halle_B", "Halle_C", "Halle_D"};
constexpr int batch_scans = 15;

TEST(KillRecovery, EveryKillOfABatchRunLeavesEachProjectRecoverableBothWays) {
    SKIP_WITHOUT_TRACING();
    const KillPlace dir;
    std::map<std::string, Snapshot> before;
    for (const std::string& name : batch_projects) {
        before[name] =
            snapshot_of(make_project(dir / "vorlage", name, testing::with_scans(batch_scans)));
    }
    link_copy(dir / "vorlage", dir / "referenz");
    const std::vector<FileChange> reference =
        reference_changes({"batch", "--yes", dir / "referenz"});
    std::map<std::string, Snapshot> after;
    std::map<std::string, JournalSpan> journals;
    // In each project: before its journal is made, half-way through its first renaming phase
    // and before its journal is removed; the rename test covers the other steps of a project.
    std::vector<std::size_t> points;
    for (const std::string& name : batch_projects) {
        after[name] = snapshot_of(dir / ("referenz/" + name));
        ASSERT_TRUE(after[name].leftovers.empty());
        ASSERT_NE(after[name].files, before[name].files);
        const std::vector<Stretch> steps = stretches_of(reference, "/" + name + "/");
        journals[name] = journal_span(steps);
        points.push_back(journals[name].made);
        const auto renaming = std::find_if(steps.begin(), steps.end(), [](const Stretch& step) {
            return step.kind == "temp name";
        });
        ASSERT_NE(renaming, steps.end());
        points.push_back(renaming->middle());
        points.push_back(journals[name].removed);
    }
    points.push_back(reference.size());

    int with_journal = 0;
    for (const std::size_t point : points) {
        SCOPED_TRACE("kill before change " + std::to_string(point));
        const std::string run_dir = killed_copy(
            dir,
            [](const std::string& folder) {
                return std::vector<std::string>{"batch", "--yes", folder};
            },
            reference, point);
        const std::string copy_dir = dir / ("kopie_" + std::to_string(point));
        link_copy(run_dir, copy_dir);

        for (const std::string& name : batch_projects) {
            SCOPED_TRACE(name);
            const std::string root = run_dir + "/" + name;
            const std::string copy_root = copy_dir + "/" + name;
            const std::optional<InterruptedRun> run = examine_interrupted_run(root);
            ASSERT_EQ(run.has_value(), journals[name].left_by_kill_before(point));
            if (!run) {
                // A kill before the journal was made may leave its temporary file: recovery
                // removes it.
                if (!snapshot_of(root).leftovers.empty()) {
                    EXPECT_EQ(run_cli({"recover", "--rollback", root}), 0);
                }
                EXPECT_EQ(snapshot_of(root),
                          point <= journals[name].made ? before[name] : after[name]);
                continue;
            }
            ++with_journal;
            EXPECT_TRUE(run->mismatches.empty());
            EXPECT_EQ(run->journal.plan.kind, RunKind::batch_project);
            EXPECT_EQ(run_cli({"recover", "--rollback", copy_root}), 0);
            EXPECT_EQ(run_cli({"recover", "--finish", root}), 0);
            EXPECT_FALSE(has_run_journal(copy_root));
            EXPECT_FALSE(has_run_journal(root));
            EXPECT_EQ(snapshot_of(copy_root), before[name]);
            EXPECT_EQ(snapshot_of(root), after[name]);
        }
        fs::remove_all(run_dir);
        fs::remove_all(copy_dir);
    }
    std::cout << "Batch-Abbrüche: " << points.size() << " Kill-Punkte unter " << reference.size()
              << " Änderungen, " << with_journal << " Projekte mit Journal\n";
    EXPECT_EQ(with_journal, 2 * static_cast<int>(batch_projects.size()));
}

constexpr int merge_target_scans = 10;
constexpr int merge_source_scans = 12;
const std::vector<std::string> merge_sources{"Quelle_1", "Quelle_2", "Quelle_3"};
// Where the first copy's temporary name would go: a file of the user's there stays untouched.
const std::string foreign_copy_name = std::string(merge_copy_temp_prefix) + "1_merged_1.lsd";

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
    SKIP_WITHOUT_TRACING();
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
    const std::vector<FileChange> reference = reference_changes(merge_arguments(dir / "referenz"));
    const Snapshot after = with_uuids_masked(snapshot_of(dir / "referenz/Ziel", foreign_copy_name));
    ASSERT_TRUE(after.leftovers.empty());
    ASSERT_EQ(after.files.size(),
              before.files.size() + 2 * merge_sources.size() * merge_source_scans);
    ASSERT_EQ(after.files.at(foreign_copy_name), "fremd");
    const auto [journal, lsdx_saved] = reference_steps(reference);

    int with_journal = 0;
    const std::vector<std::size_t> points = kill_points(reference);
    for (const std::size_t point : points) {
        SCOPED_TRACE(kill_trace(reference, point));
        const std::string run_dir = killed_copy(dir, merge_arguments, reference, point);
        const std::string root = run_dir + "/Ziel";

        const std::optional<InterruptedRun> run = examine_interrupted_run(root);
        ASSERT_EQ(run.has_value(), journal.left_by_kill_before(point));
        if (run) {
            ++with_journal;
            EXPECT_EQ(run->lsdx == LsdxState::new_content, lsdx_saved < point);
            EXPECT_TRUE(run->mismatches.empty());
            EXPECT_FALSE(run->can_finish());
            const Snapshot killed = snapshot_of(root, foreign_copy_name);
            EXPECT_EQ(run_cli({"recover", "--finish", root}), 1);
            EXPECT_TRUE(has_run_journal(root));
            EXPECT_EQ(snapshot_of(root, foreign_copy_name), killed);
            EXPECT_EQ(run_cli({"recover", "--rollback", root}), 0);
            EXPECT_FALSE(has_run_journal(root));
            EXPECT_EQ(snapshot_of(root, foreign_copy_name), before);
        } else {
            EXPECT_EQ(run_cli({"recover", "--rollback", root}), 0);
            const Snapshot now = snapshot_of(root, foreign_copy_name);
            if (point <= journal.made) {
                EXPECT_EQ(now, before);
            } else {
                EXPECT_EQ(with_uuids_masked(now), after);
            }
        }
        fs::remove_all(run_dir);
    }
    std::cout << "Merge-Abbrüche: " << points.size() << " Kill-Punkte unter " << reference.size()
              << " Änderungen, " << with_journal << " mit Journal\n";
    EXPECT_GE(with_journal, 10);
}

}  // namespace
}  // namespace trelvane
