// The real trelvane-cli stopped with SIGINT or SIGTERM in the middle of a batch run and of a
// merge: it stops at the next step, takes the project or source in work back, tells what was
// done and exits with 130. The signal is sent once a line of the run has shown that it is under
// way, and the runs are long enough that they cannot end before it arrives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "project/lsdx_document.h"
#include "tests/support/cli_program.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::cli_path;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::TempDir;
using testing::with_scans;

// trelvane-cli with its output on a pipe that the test reads and its error stream in a file.
class RunningCli {
  public:
    RunningCli(const std::vector<std::string>& arguments, const std::string& error_file) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) {
            throw std::runtime_error("pipe");
        }
        std::vector<std::string> all{cli_path()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const std::vector<char*> argv = testing::argv_of(all);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        output_ = pipe_ends[0];
        if (err != 0) {
            throw std::runtime_error("cannot start " + all[0]);
        }
    }
    ~RunningCli() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(output_);
    }

    // Reads the output until it holds text; false at its end.
    bool read_until(const std::string& text) {
        while (seen_.find(text) == std::string::npos) {
            char buffer[4096];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    void signal(int number) const { ::kill(pid_, number); }
    // The exit status, -1 when the program was ended by a signal.
    int wait() {
        read_until(std::string(1, '\0'));  // the rest of the output, up to its end
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return testing::exit_status(status);
    }
    const std::string& output() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string seen_;
};

std::size_t count_after(const std::string& text, const std::string& label) {
    const std::regex pattern(label + ": ([0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) {
        ADD_FAILURE() << "no \"" << label << "\" in:\n" << text;
        return 0;
    }
    return std::stoul(match[1]);
}

bool renamed(const std::string& root, const std::string& name, int scans) {
    for (int n = 1; n <= scans; ++n) {
        const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
        if (!fs::exists(pointcloud_of(root) + "/" + name + "_" + number + ".lsd")) {
            return false;
        }
    }
    return true;
}

bool untouched(const std::string& root, int scans) {
    for (int n = 1; n <= scans; ++n) {
        if (!fs::exists(pointcloud_of(root) + "/" + std::to_string(n) + ".lsd")) {
            return false;
        }
    }
    return true;
}

struct Case {
    const char* name;
    int first_signal;
    // A second signal right after the first, while the run stops; of the other kind, since a
    // signal already pending is not counted twice.
    bool twice;
};

class CliInterrupt : public ::testing::TestWithParam<Case> {};

TEST_P(CliInterrupt, BatchStopsTakesTheProjectInWorkBackAndTellsWhatWasDone) {
    const Case& signal_case = GetParam();
    const TempDir main;
    constexpr int projects = 80;
    constexpr int scans = 12;
    std::vector<std::string> names;
    for (int i = 0; i < projects; ++i) {
        names.push_back("P" + std::to_string(100 + i));
        make_project(main.path(), names.back(), with_scans(scans));
    }
    const TempDir errors;
    RunningCli cli({"batch", "--yes", main.path()}, errors / "stderr");
    // One project done: the run is under way.
    ASSERT_TRUE(cli.read_until("erfolgreich verarbeitet")) << cli.output();
    cli.signal(signal_case.first_signal);
    if (signal_case.twice) {
        cli.signal(SIGTERM);
    }
    EXPECT_EQ(cli.wait(), 130) << cli.output();

    const std::string& out = cli.output();
    EXPECT_NE(out.find("Batch-Verarbeitung abgebrochen: Abgebrochen!"), std::string::npos) << out;
    const std::size_t done = count_after(out, "Erfolgreich");
    const std::size_t rolled_back = count_after(out, "Zurückgesetzt");
    const std::size_t not_started = count_after(out, "Nicht begonnen");
    EXPECT_EQ(count_after(out, "Fehlgeschlagen"), 0u);
    EXPECT_GE(done, 1u);
    EXPECT_LE(rolled_back, 1u);
    EXPECT_GE(not_started, 1u);
    EXPECT_EQ(done + rolled_back + not_started, static_cast<std::size_t>(projects));
    std::size_t renamed_count = 0;
    for (const std::string& name : names) {
        const std::string root = main / name;
        SCOPED_TRACE(name);
        EXPECT_FALSE(has_run_journal(root));
        const bool is_renamed = renamed(root, name, scans);
        EXPECT_TRUE(is_renamed || untouched(root, scans));
        renamed_count += is_renamed ? 1 : 0;
    }
    EXPECT_EQ(renamed_count, done);
    const std::string error_text = read_file(errors / "stderr");
    EXPECT_NE(error_text.find("Abbruch angefordert"), std::string::npos) << error_text;
    EXPECT_EQ(error_text.find("bereits abgebrochen") != std::string::npos, signal_case.twice)
        << error_text;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt,
                         ::testing::Values(Case{"sigint", SIGINT, false},
                                           Case{"sigterm", SIGTERM, false},
                                           Case{"sigint_twice", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliInterruptRename, StopPutsEveryFileBackUnderItsOldName) {
    const TempDir temp;
    constexpr int scans = 1000;
    const std::string root = make_project(temp.path(), "Halle", with_scans(scans));
    const std::string lsdx_before = read_file(pointcloud_of(root) + "/Halle.lsdx");
    const TempDir errors;
    RunningCli cli({"rename", "--yes", root}, errors / "stderr");
    ASSERT_TRUE(cli.read_until("Führe Änderungen aus...")) << cli.output();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(), 130) << cli.output();

    // Stopped before its first rename or taken back after some: the project is as before.
    EXPECT_NE(
        cli.output().find("Führe Änderungen aus...\nAbgebrochen: Der Lauf wurde abgebrochen."),
        std::string::npos)
        << cli.output();
    EXPECT_TRUE(untouched(root, scans));
    for (int n = 1; n <= scans; ++n) {
        ASSERT_TRUE(fs::exists(pointcloud_of(root) + "/Previews/" + std::to_string(n) + ".png"));
    }
    EXPECT_EQ(read_file(pointcloud_of(root) + "/Halle.lsdx"), lsdx_before);
    EXPECT_FALSE(has_run_journal(root));
}

TEST(CliInterruptMerge, StopRemovesTheCopiesOfTheSourceInWorkAndSavesTheMergedOnes) {
    const TempDir temp;
    const std::string target = make_project(temp.path(), "Ziel", with_scans(1));
    const std::string sources = temp / "quellen";
    constexpr int source_count = 60;
    for (int i = 0; i < source_count; ++i) {
        make_project(sources, "Q" + std::to_string(100 + i), with_scans(8));
    }
    const TempDir errors;
    RunningCli cli({"merge", "--yes", target, "--folder", sources}, errors / "stderr");
    ASSERT_TRUE(cli.read_until("✓ Q100 gemerged")) << cli.output();
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(), 130) << cli.output();

    const std::string& out = cli.output();
    EXPECT_NE(out.find("Abgebrochen!"), std::string::npos) << out;
    const std::size_t done = count_after(out, "Erfolgreich");
    const std::size_t not_started = count_after(out, "Nicht begonnen");
    EXPECT_EQ(done + count_after(out, "Zurückgesetzt") + not_started,
              static_cast<std::size_t>(source_count));
    EXPECT_GE(not_started, 1u);
    EXPECT_FALSE(has_run_journal(target));
    // The target holds its own scan and the eight of each merged source, no copy of the rest.
    std::size_t lsd_files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(pointcloud_of(target))) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".trelvane-kopie-")) << name;
        lsd_files += name.ends_with(".lsd") ? 1 : 0;
    }
    EXPECT_EQ(lsd_files, 1 + 8 * done);
    EXPECT_EQ(count_lsdx_scans(pointcloud_of(target) + "/Ziel.lsdx"), 1 + 8 * done);
}

}  // namespace
}  // namespace trelvane
