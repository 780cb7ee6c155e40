// Single-project renaming through the core against a bare program that makes only the same
// renames plus one LSDX load and save, on generated projects with fresh files per iteration.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/generated_project.h"
#include "project/lsdx_document.h"
#include "project/time_stamps.h"
#include "rename/single_project.h"

namespace {

// File system calls of this process, counted by the shims below.
struct CallCounts {
    long file_renames = 0;    // scan data files and previews, through any of their names
    long lsdx_renames = 0;    // the save's temporary file moved over the LSDX file
    long record_renames = 0;  // the run's own ".trelvane*" records: journal, history
    long fsyncs = 0;
};
CallCounts counts;

bool ends_with(const char* text, std::string_view suffix) {
    return std::string_view(text).ends_with(suffix);
}

void count_rename(const char* to) {
    if (ends_with(to, ".lsdx")) {
        ++counts.lsdx_renames;
    } else if (std::string_view(to).find("/.trelvane") != std::string_view::npos) {
        ++counts.record_renames;
    } else {
        ++counts.file_renames;
    }
}

}  // namespace

// The core and the bare program both reach the kernel through these, so each rename is counted
// exactly once, whatever way the code takes.
extern "C" int rename(const char* from, const char* to) noexcept {
    count_rename(to);
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
    count_rename(to);
    return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

extern "C" int fsync(int fd) {
    ++counts.fsyncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    ++counts.fsyncs;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

using trelvane::bench::GeneratedProject;
constexpr const char* root_name = trelvane::bench::generated_root_name;

struct CoreTimes {
    Seconds analysis{};
    Seconds execution{};
    CallCounts calls;
};

// kept: the journal and the run history, as every run has them; without_history: the journal
// alone; left_out: neither.
enum class Journal { kept, without_history, left_out };

CoreTimes run_core(const GeneratedProject& project, Journal journal = Journal::kept) {
    const std::vector<std::string> cleanup{"_Scan"};
    std::ostringstream out;
    counts = {};
    const auto start = SteadyClock::now();
    const trelvane::SingleProjectAnalysis analysis =
        trelvane::analyze_single_project(project.root(), cleanup, out);
    const auto analysed = SteadyClock::now();
    if (analysis.outcome != trelvane::AnalysisOutcome::planned) {
        throw std::runtime_error("core analysis failed: " + analysis.error);
    }
    trelvane::ProjectRenameJob job = *analysis.job;
    if (journal == Journal::left_out) {
        job.journal.reset();
    } else if (journal == Journal::without_history) {
        job.journal->keep_history = false;
    }
    const trelvane::ProjectRenameResult result =
        trelvane::execute_single_project_plan(job, *analysis.log);
    const auto executed = SteadyClock::now();
    if (result.end != trelvane::RunEnd::done) {
        throw std::runtime_error("core run failed: " + result.message);
    }
    return {analysed - start, executed - analysed, counts};
}

void rename_or_throw(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("rename failed: " + from);
    }
}

// The same renames in the same two phases, with nothing around them.
void rename_bare(const std::string& folder, const char* extension, int scans,
                 const std::string& suffix) {
    for (int n = 1; n <= scans; ++n) {
        const std::string from = folder + "/" + std::to_string(n) + extension;
        rename_or_throw(from, from + suffix);
    }
    char number[24];
    for (int n = 1; n <= scans; ++n) {
        std::snprintf(number, sizeof number, "%02d", n);
        const std::string from = folder + "/" + std::to_string(n) + extension + suffix;
        rename_or_throw(from, folder + "/" + root_name + "_" + number + extension);
    }
}

Seconds run_bare(const GeneratedProject& project) {
    counts = {};
    const auto start = SteadyClock::now();
    const std::string suffix = "_temp_" + trelvane::temp_stamp();
    rename_bare(project.pointcloud(), ".lsd", project.scans(), suffix);
    rename_bare(project.pointcloud() + "/Previews", ".png", project.scans(), suffix);
    const trelvane::LsdxDocument document = trelvane::load_lsdx_file(project.lsdx());
    trelvane::write_lsdx_file(document, project.lsdx());
    return SteadyClock::now() - start;
}

void report_calls(benchmark::State& state, const CallCounts& calls, int scans) {
    const long expected = 4L * scans;  // two renames per file, two files per scan
    if (calls.file_renames != expected) {
        state.SkipWithError("file renames are not exactly two per file");
    }
    state.counters["renames_per_file"] = static_cast<double>(calls.file_renames) / (2.0 * scans);
    state.counters["lsdx_saves"] = static_cast<double>(calls.lsdx_renames);
    state.counters["record_renames"] = static_cast<double>(calls.record_renames);
    state.counters["fsyncs"] = static_cast<double>(calls.fsyncs);
}

void BM_CoreAnalysisAndExecution(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    Seconds analysis{};
    Seconds execution{};
    CallCounts calls;
    for (auto _ : state) {
        const GeneratedProject project(scans);
        const CoreTimes times = run_core(project);
        state.SetIterationTime((times.analysis + times.execution).count());
        analysis += times.analysis;
        execution += times.execution;
        calls = times.calls;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["analysis_ms"] = 1e3 * analysis.count() / iterations;
    state.counters["execution_ms"] = 1e3 * execution.count() / iterations;
    state.counters["us_per_scan"] = 1e6 * (analysis + execution).count() / iterations / scans;
    report_calls(state, calls, scans);
}

void BM_BareRenamesAndLsdxSave(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    Seconds total{};
    CallCounts calls;
    for (auto _ : state) {
        const GeneratedProject project(scans);
        const Seconds time = run_bare(project);
        calls = counts;
        state.SetIterationTime(time.count());
        total += time;
    }
    state.counters["us_per_scan"] =
        1e6 * total.count() / static_cast<double>(state.iterations()) / scans;
    report_calls(state, calls, scans);
}

// Both programs on twin projects in every iteration, in alternating order, so that the ratio
// comes from one run under the same conditions.
void BM_CoreOverBare(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    Seconds core{};
    Seconds core_execution{};
    Seconds bare{};
    bool core_first = true;
    for (auto _ : state) {
        const GeneratedProject core_project(scans);
        const GeneratedProject bare_project(scans);
        CoreTimes times;
        Seconds bare_time{};
        if (core_first) {
            times = run_core(core_project);
            bare_time = run_bare(bare_project);
        } else {
            bare_time = run_bare(bare_project);
            times = run_core(core_project);
        }
        core_first = !core_first;
        core += times.analysis + times.execution;
        core_execution += times.execution;
        bare += bare_time;
        state.SetIterationTime((times.analysis + times.execution).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["core_ms"] = 1e3 * core.count() / iterations;
    state.counters["core_execution_ms"] = 1e3 * core_execution.count() / iterations;
    state.counters["bare_ms"] = 1e3 * bare.count() / iterations;
    state.counters["ratio"] = core.count() / bare.count();
    state.counters["execution_ratio"] = core_execution.count() / bare.count();
}

// The run journal's cost: the same core run with the journal and the run history, with the
// journal alone and with neither, on triplet projects in every iteration, in rotating order.
// The journal is one synced write before the first rename and none per file; the history is
// written once the journal's end made the run durable.
void BM_JournalCost(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    constexpr std::array<Journal, 3> kinds = {Journal::kept, Journal::without_history,
                                              Journal::left_out};
    std::array<Seconds, 3> totals{};
    std::array<long, 3> fsyncs{};
    std::size_t first = 0;
    for (auto _ : state) {
        std::array<Seconds, 3> times{};
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const std::size_t which = (first + k) % kinds.size();
            const GeneratedProject project(scans);
            const CoreTimes run = run_core(project, kinds[which]);
            times[which] = run.analysis + run.execution;
            fsyncs[which] = run.calls.fsyncs;
        }
        first = (first + 1) % kinds.size();
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            totals[k] += times[k];
        }
        state.SetIterationTime(times[0].count());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["with_ms"] = 1e3 * totals[0].count() / iterations;
    state.counters["journal_only_ms"] = 1e3 * totals[1].count() / iterations;
    state.counters["without_ms"] = 1e3 * totals[2].count() / iterations;
    state.counters["fsyncs_with"] = static_cast<double>(fsyncs[0]);
    state.counters["fsyncs_journal_only"] = static_cast<double>(fsyncs[1]);
    state.counters["fsyncs_without"] = static_cast<double>(fsyncs[2]);
    // Journal and history against neither, and the journal alone against neither.
    state.counters["ratio"] = totals[0].count() / totals[2].count();
    state.counters["journal_ratio"] = totals[1].count() / totals[2].count();
}

BENCHMARK(BM_CoreAnalysisAndExecution)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_BareRenamesAndLsdxSave)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_JournalCost)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_CoreOverBare)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
