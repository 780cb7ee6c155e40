#include "tests/support/disk_scenarios.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>

#include "journal/journal_file.h"
#include "project/platform_seam.h"
#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_mask.h"

namespace trelvane::testing {

namespace {

namespace fs = std::filesystem;

bool left_out(const std::string& name) {
    return name == "renamer.log" || name == "batch_summary.log" ||
           name == ".trelvane-letzter-lauf" || name.find(".backup_") != std::string::npos ||
           (name.starts_with("merge_") && name.ends_with(".log"));
}

void expect_cli(const std::vector<std::string>& arguments) {
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 0) << arguments[0] << " " << arguments.back() << "\n"
                             << run.out << run.err;
}

void expect_check(const std::string& root) {
    expect_cli({"check", root});
}

// The small projects of each run: two scans with previews. The merge source's one scan has
// names the target holds, so its copies get "_merged_" names; with one scan their numbers do
// not depend on the order a disk lists the files in.
std::string rename_project(const std::string& parent) {
    return make_project(parent, "Halle", with_scans(2));
}

struct MergeProjects {
    std::string target;
    std::string source;
};
MergeProjects merge_projects(const std::string& parent) {
    return {make_project(parent, "Ziel", with_scans(2)),
            make_project(parent, "Quelle", with_scans(1))};
}

// Runs in a child, so that the logs a run leaves open stay out of this process: a FUSE driver
// keeps a removed file that is still open under a hidden name of its own, and removing the
// test's folders would never end.
void run_in_child(const std::function<void()>& run) {
    const pid_t child = ::fork();
    if (child == 0) {
        run();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A child runs the run and is killed at the given half-step, counted from 1; false when the
// run ended before it.
bool killed_at(int half_step, const std::function<void()>& run) {
    const pid_t child = ::fork();
    if (child == 0) {
        int reached = 0;
        platform_seam::set_half_step_hook([&](platform_seam::HalfStep) {
            if (++reached == half_step) {
                ::raise(SIGKILL);
            }
        });
        run();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// One kind of run: a fresh folder with what the run starts from (made here, then the runs that
// lead there in a child), the run itself, and the trees its start and its end leave in the
// folder that recovery mends.
struct KilledRun {
    std::string name;
    std::function<std::string(const std::string& parent)> prepare;  // returns the mended root
    std::function<void(const std::string& root, const std::string& parent)> run;
    bool can_finish = true;
    std::function<void(const std::string& root, const std::string& parent)> lead_in = {};
};

std::string prepared(const KilledRun& kind, const std::string& parent) {
    const std::string root = kind.prepare(parent);
    if (kind.lead_in) {
        run_in_child([&] { kind.lead_in(root, parent); });
    }
    return root;
}

int expect_kills_of(const std::string& place, const KilledRun& kind) {
    SCOPED_TRACE(kind.name);
    const TempDir reference(place);
    const std::string reference_root = prepared(kind, reference.path());
    const std::vector<std::string> before = project_files(reference_root);
    run_in_child([&] { kind.run(reference_root, reference.path()); });
    const std::vector<std::string> after = project_files(reference_root);

    int kills = 0;
    for (int half_step = 1; half_step < 200; ++half_step) {
        bool ended = false;
        for (const char* action : {"--rollback", "--finish"}) {
            if (!kind.can_finish && std::string_view(action) == "--finish") {
                continue;
            }
            SCOPED_TRACE("half-step " + std::to_string(half_step) + " " + action);
            const TempDir dir(place);
            const std::string root = prepared(kind, dir.path());
            if (!killed_at(half_step, [&] { kind.run(root, dir.path()); })) {
                ended = true;
                break;
            }
            ++kills;
            // A journal still empty is the placeholder of its creation: nothing began.
            const std::string journal = journal_path(root);
            const bool began = exists(journal) && fs::file_size(journal) > 0;
            expect_cli({"recover", action, root});
            EXPECT_FALSE(exists(journal));
            const bool back = std::string_view(action) == "--rollback" || !began;
            EXPECT_EQ(project_files(root), back ? before : after);
            expect_check(root);
        }
        if (ended) {
            break;
        }
    }
    return kills;
}

}  // namespace

std::vector<std::string> project_files(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (left_out(entry.path().filename().string())) {
            continue;
        }
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file()) {
            line += "=" + read_file(entry.path().string());
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return mask_new_uuids(entries, {});
}

RunTrees trees_after_runs(const std::string& place) {
    RunTrees trees;
    const std::string renamed = rename_project(place + "/umbenennen");
    expect_cli({"rename", "--yes", renamed});
    expect_check(renamed);
    trees.renamed = project_files(renamed);
    expect_cli({"undo", "--yes", renamed});
    expect_check(renamed);
    trees.rename_undone = project_files(renamed);

    const std::string main_folder = place + "/stapel";
    for (const char* name : {"Nord", "Sued"}) {
        make_project(main_folder, name, with_scans(2));
    }
    expect_cli({"batch", "--yes", main_folder});
    trees.batch = project_files(main_folder);

    const MergeProjects merge = merge_projects(place + "/zusammen");
    expect_cli({"merge", "--yes", merge.target, merge.source});
    expect_check(merge.target);
    trees.merged = project_files(merge.target);
    expect_cli({"undo", "--yes", merge.target});
    expect_check(merge.target);
    trees.merge_undone = project_files(merge.target);
    return trees;
}

int expect_every_kill_recovered(const std::string& place) {
    const auto quiet = [](const std::vector<std::string>& arguments) { run_cli(arguments); };
    const KilledRun kinds[] = {
        {"rename", rename_project,
         [&](const std::string& root, const std::string&) {
             quiet({"rename", "--yes", root});
         }},
        {"merge", [](const std::string& parent) { return merge_projects(parent).target; },
         [&](const std::string& root, const std::string& parent) {
             quiet({"merge", "--yes", root, parent + "/Quelle"});
         },
         false},
        {"undo of a merge", [](const std::string& parent) { return merge_projects(parent).target; },
         [&](const std::string& root, const std::string&) {
             quiet({"undo", "--yes", root});
         },
         true,
         [&](const std::string& root, const std::string& parent) {
             quiet({"merge", "--yes", root, parent + "/Quelle"});
         }},
    };
    int kills = 0;
    for (const KilledRun& kind : kinds) {
        kills += expect_kills_of(place, kind);
    }
    return kills;
}

}  // namespace trelvane::testing
