// The project check against its floor: one LSDX load plus one listing of the point-cloud and
// Previews folders, on one generated 100,000-scan project, side by side in every iteration.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/lsdx_document.h"
#include "project/paths.h"
#include "recovery/check_report.h"
#include "recovery/project_check.h"
#include "tests/support/project_tree.h"

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr int scan_count = 100000;

// One sound project for the whole run, removed at the end.
class GeneratedProject {
  public:
    explicit GeneratedProject(int scans) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trelvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        parent_ = pattern;
        trelvane::testing::ProjectShape shape;
        shape.scans = scans;
        root_ = trelvane::testing::make_project(parent_, "Halle", shape);
    }
    ~GeneratedProject() {
        std::error_code ignored;
        std::filesystem::remove_all(parent_, ignored);
    }
    GeneratedProject(const GeneratedProject&) = delete;
    GeneratedProject& operator=(const GeneratedProject&) = delete;

    const std::string& root() const { return root_; }
    std::string pointcloud() const { return trelvane::testing::pointcloud_of(root_); }
    std::string lsdx() const { return pointcloud() + "/Halle.lsdx"; }

  private:
    std::string parent_;
    std::string root_;
};

const GeneratedProject& project() {
    static const GeneratedProject generated(scan_count);
    return generated;
}

Seconds time_check(benchmark::State& state) {
    const auto start = SteadyClock::now();
    const std::vector<trelvane::Finding> findings = trelvane::check_project(project().root());
    const Seconds time = SteadyClock::now() - start;
    if (!findings.empty()) {
        state.SkipWithError(("the generated project is not sound: " +
                             trelvane::check_report_text(findings).substr(0, 200))
                                .c_str());
    }
    return time;
}

// The document and the listings are dropped inside the timing, as the check drops its own.
Seconds time_floor(benchmark::State& state) {
    bool complete = false;
    const auto start = SteadyClock::now();
    {
        const trelvane::LsdxDocument document = trelvane::load_lsdx_file(project().lsdx());
        const std::vector<std::string> pointcloud = trelvane::list_folder(project().pointcloud());
        const std::vector<std::string> previews =
            trelvane::list_folder(project().pointcloud() + "/Previews");
        complete = !document.root.children.empty() && pointcloud.size() > scan_count &&
                   previews.size() == scan_count;
    }
    const Seconds time = SteadyClock::now() - start;
    if (!complete) {
        state.SkipWithError("the floor did not read the whole project");
    }
    return time;
}

// Alternating order in every iteration, so that neither side always meets a warmer cache.
void BM_CheckOverLoadAndListing(benchmark::State& state) {
    Seconds check{};
    Seconds floor{};
    bool check_first = true;
    project();
    time_floor(state);  // warms the page cache for both sides
    for (auto _ : state) {
        Seconds check_time{};
        if (check_first) {
            check_time = time_check(state);
            floor += time_floor(state);
        } else {
            floor += time_floor(state);
            check_time = time_check(state);
        }
        check_first = !check_first;
        check += check_time;
        state.SetIterationTime(check_time.count());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["check_ms"] = 1e3 * check.count() / iterations;
    state.counters["load_and_listing_ms"] = 1e3 * floor.count() / iterations;
    state.counters["ratio"] = check.count() / floor.count();
}

BENCHMARK(BM_CheckOverLoadAndListing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
