// "trelvane-cli rename --yes" on a generated project, timed as a whole process, against a bare
// program that makes the same two-phase renames, one expat parse and one safe save. Both run on
// twin projects in every iteration, in alternating order, so the ratio comes from one run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generated_project.h"
#include "project/paths.h"
#include "project/program_folder.h"
#include "project/time_stamps.h"

// posix_spawn takes the environment as an argument; passing this one gives the child the same
// variables as the benchmark process.
extern char** environ;

namespace {

using trelvane::bench::GeneratedProject;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// Serves for a single run and for the sums over all iterations, which is why the members start at
// zero. The wall time also contains waiting, such as for fsync, that appears in neither user nor
// system time.
struct ProcessTimes {
    Seconds wall{};
    Seconds user{};
    Seconds system{};
};

// For example, 2 s and 500000 µs become 2.5 seconds.
Seconds to_seconds(const timeval& time) {
    return Seconds(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6);
}

// Runs the program with standard input and output on /dev/null, as a script would.
ProcessTimes run_process(const std::vector<std::string>& arguments) {
    // The pointers refer to the strings in arguments, which outlive the call. The cast is needed
    // because posix_spawn expects char* entries, and the closing null pointer marks the end of the
    // list.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The clock starts after the file actions are prepared but before the spawn, so creating and
    // loading the process counts as part of its wall time.
    const auto start = SteadyClock::now();
    pid_t pid = 0;
    // The first argument is used as a path, without a search through PATH. Errors come back as the
    // return value, not through errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would add
    // up all children waited for so far.
    wait4(pid, &status, 0, &usage);
    const Seconds wall = SteadyClock::now() - start;
    // A child ended by a signal has not exited in this sense, so it throws as well and its times
    // never reach the sums.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments.front() + " failed");
    }
    return {wall, to_seconds(usage.ru_utime), to_seconds(usage.ru_stime)};
}

ProcessTimes run_tool(const GeneratedProject& project) {
    return run_process({trelvane::join_path(trelvane::program_folder(), "trelvane-cli"), "rename",
                        "--yes", project.root()});
}

ProcessTimes run_bare(const GeneratedProject& project) {
    // The order must match the bare program's ROOT_NAME POINTCLOUD LSDX SCANS TEMP_STAMP, five
    // arguments after its own path.
    return run_process({trelvane::join_path(trelvane::program_folder(), "bench_bare_rename"),
                        trelvane::bench::generated_root_name, project.pointcloud(), project.lsdx(),
                        std::to_string(project.scans()), trelvane::temp_stamp()});
}

void add(ProcessTimes& sum, const ProcessTimes& times) {
    sum.wall += times.wall;
    sum.user += times.user;
    sum.system += times.system;
}

void BM_CliRenameOverBare(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    ProcessTimes tool;
    ProcessTimes bare;
    bool tool_first = true;
    for (auto _ : state) {
        // A run renames its project's files, so each iteration needs a fresh pair. Generating and
        // removing them stays out of the reported time, which is set by hand from the tool's wall
        // time.
        const GeneratedProject tool_project(scans);
        const GeneratedProject bare_project(scans);
        ProcessTimes tool_times;
        ProcessTimes bare_times;
        if (tool_first) {
            tool_times = run_tool(tool_project);
            bare_times = run_bare(bare_project);
        } else {
            bare_times = run_bare(bare_project);
            tool_times = run_tool(tool_project);
        }
        tool_first = !tool_first;
        add(tool, tool_times);
        add(bare, bare_times);
        state.SetIterationTime(tool_times.wall.count());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["tool_ms"] = 1e3 * tool.wall.count() / iterations;
    state.counters["tool_user_ms"] = 1e3 * tool.user.count() / iterations;
    state.counters["tool_sys_ms"] = 1e3 * tool.system.count() / iterations;
    state.counters["bare_ms"] = 1e3 * bare.wall.count() / iterations;
    state.counters["bare_user_ms"] = 1e3 * bare.user.count() / iterations;
    state.counters["bare_sys_ms"] = 1e3 * bare.system.count() / iterations;
    // A ratio of the sums, not a mean of ratios: tool times of 30 and 50 ms against 10 and 30 ms
    // give 80 / 40 = 2, not 2.33.
    state.counters["ratio"] = tool.wall.count() / bare.wall.count();
}

// With an even count of eight iterations, each side goes first four times.
BENCHMARK(BM_CliRenameOverBare)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
