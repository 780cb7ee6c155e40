// Merge runs through the core. The copy benchmark sets a merge of 10 sources of 20 scans (5 MB
// scan files, small previews) against cp -p --reflink=auto of the same files followed by
// sync -f on the target, the same durability the merge gives; both run on twin targets in every
// iteration, in alternating order, so that the ratio comes from one run. The scaling benchmark
// previews and merges 10, 25 and 50 sources of 200 scans of equal names (every source
// conflicts) and reports the time per file, which stays flat when no step is quadratic. The
// undo benchmark merges 10 sources of 200 scans and undoes the merge in every iteration: the
// undo's time beside the merge's, and what keeping the run's history costs per copy.

#include <benchmark/benchmark.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generated_project.h"
#include "journal/run_history.h"
#include "merge/merge_history.h"
#include "merge/merge_preview.h"
#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/folder_files.h"
#include "project/run_folders.h"
#include "recovery/undo_run.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open ends here too: writing to a stream that isn't open sets its error state, so
    // one check covers both steps.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A fresh folder under the temporary folder, removed with everything in it.
class Folder {
  public:
    Folder() : path_(trelvane::bench::make_bench_folder()) {}
    ~Folder() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two copies would share one path, and the first to be destroyed would remove the tree under
    // the other.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Every scan of a project gets these same bytes, so the string lengths alone set how much data a
// run copies.
struct ScanFiles {
    std::string lsd;  // content of every scan file
    std::string png;  // content of every preview
};

// Project "name" in parent with scans numbered first..first+scans-1. Returns its root.
std::string make_project(const std::string& parent, const std::string& name, int first, int scans,
                         const ScanFiles& files) {
    const std::string root = parent + "/" + name;
    const std::string pointcloud = root + "/" + name + "_PointCloud";
    // Creates the missing parents as well, so callers may pass a parent that doesn't exist yet,
    // such as "/m0" under the benchmark's folder.
    fs::create_directories(pointcloud + "/Previews");
    // With scans = 0 the loop writes nothing and leaves a project of empty folders and an LSDX
    // file, which the copy benchmark uses as its target. With first = 1020 and scans = 20 it
    // writes 1020 to 1039.
    for (int n = first; n < first + scans; ++n) {
        const std::string number = std::to_string(n);
        write_bytes(pointcloud + "/" + number + ".lsd", files.lsd);
        write_bytes(pointcloud + "/Previews/" + number + ".png", files.png);
    }
    write_bytes(pointcloud + "/" + name + ".lsdx",
                trelvane::bench::generated_lsdx_text(scans, first));
    return root;
}

// At 2,000 and 200 bytes there is little data to move, so the times show the work done per file
// rather than the disk's throughput.
ScanFiles small_scan_files() {
    return {std::string(2000, 'l'), std::string(200, 'p')};
}

// The main folder "quellen" in place with sources "Quelle_{i}" of scans 1..scans each, on disk.
std::string make_sources(const Folder& place, int sources, int scans, const ScanFiles& files) {
    const std::string main_folder = place.path() + "/quellen";
    // Each source starts again at scan 1, so 1.lsd exists in every one of them and the merge has
    // to settle the equal names.
    for (int s = 0; s < sources; ++s) {
        make_project(main_folder, "Quelle_" + std::to_string(s), 1, scans, files);
    }
    ::sync();
    return main_folder;
}

// Names the file system for the benchmark's label, because the cost of copies and syncs depends on
// it. A failed query gives "?" instead of stopping the run.
std::string file_system_name(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) {
        return "?";
    }
    // The cast gives the field the unsigned type of the case constants, whatever integer type the
    // platform declares for it.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53UL:
            return "ext4";
        case 0x9123683EUL:
            return "btrfs";
        case 0x58465342UL:
            return "xfs";
        case 0x01021994UL:
            return "tmpfs";
        case 0x794C7630UL:
            return "overlayfs";
        default:
            return "type 0x" + std::to_string(static_cast<unsigned long>(info.f_type));
    }
}

// Turns an analysis without a record into an exception, so callers can use the result without
// checking it.
trelvane::ProjectRecord target_record(const std::string& root) {
    const trelvane::TargetAnalysis analysis = trelvane::analyze_merge_target(root);
    if (!analysis.record) {
        throw std::runtime_error("no target at " + root);
    }
    return *analysis.record;
}

std::vector<trelvane::ProjectRecord> search_sources(const std::string& main_folder) {
    std::vector<trelvane::ProjectRecord> sources;
    // The qualified name calls the library's search, not this wrapper of the same name. Records
    // arrive one at a time through the callback and are moved into the list in the order they are
    // reported.
    trelvane::search_sources(
        main_folder, trelvane::MergeMode::batch, nullptr,
        [&](trelvane::ProjectRecord record) { sources.push_back(std::move(record)); });
    return sources;
}

// The time covers the target's analysis and the search for sources as well as the merge itself.
// The result is checked after the clock has stopped, and a run that reached its end still counts
// as failed if any single item failed.
Seconds run_merge(const std::string& target_root, const std::string& main_folder) {
    const auto start = SteadyClock::now();
    const trelvane::ProjectRecord target = target_record(target_root);
    const trelvane::MergeRunResult result =
        trelvane::run_merge(target, search_sources(main_folder), {});
    const Seconds time = SteadyClock::now() - start;
    if (result.end != trelvane::RunEnd::done || result.failed != 0) {
        throw std::runtime_error("merge failed: " + result.message);
    }
    return time;
}

Seconds run_cp(const std::string& target_root, const std::string& main_folder,
               const std::vector<std::string>& source_names) {
    const std::string pointcloud = target_root + "/Ziel_PointCloud";
    // Makes the shell stop at the first failing command, so that a failed cp reaches std::system
    // as a nonzero status and isn't hidden by the commands after it.
    std::string command = "set -e";
    for (const std::string& name : source_names) {
        const std::string source = main_folder + "/" + name + "/" + name + "_PointCloud";
        // The quotes cover the folder names only. The patterns stay outside them, because the
        // shell wouldn't expand a quoted *.lsd.
        command += "; cp -p --reflink=auto '" + source + "'/*.lsd '" + pointcloud + "'/";
        command +=
            "; cp -p --reflink=auto '" + source + "'/Previews/*.png '" + pointcloud + "'/Previews/";
    }
    command += "; sync -f '" + pointcloud + "'";
    // The command is complete before the clock starts, so the time holds the shell, two cp
    // processes per source and the final sync.
    const auto start = SteadyClock::now();
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cp failed");
    }
    return SteadyClock::now() - start;
}

void BM_MergeOverCpAndSync(benchmark::State& state) {
    constexpr int sources = 10;
    constexpr int scans = 20;
    const Folder place;
    // Ten sources of 20 scans give 200 scan files and 200 previews, so each side copies 200 *
    // 5,020,000 bytes, about 1 GB, per iteration.
    const ScanFiles files{std::string(5'000'000, 'l'), std::string(20'000, 'p')};
    const std::string main_folder = place.path() + "/quellen";
    std::vector<std::string> names;
    for (int s = 0; s < sources; ++s) {
        names.push_back("Quelle_" + std::to_string(s));
        // Distinct scan numbers, so that cp writes the same names as the merge.
        make_project(main_folder, names.back(), 1000 + s * scans, scans, files);
    }
    ::sync();  // the timed syncs must not write the sources

    Seconds merge{};
    Seconds cp{};
    bool merge_first = true;
    int run = 0;
    for (auto _ : state) {
        // Both targets start without scans and under a parent numbered by the run, so neither side
        // meets files from the other or from an earlier iteration.
        const std::string merge_target =
            make_project(place.path() + "/m" + std::to_string(run), "Ziel", 1, 0, files);
        const std::string cp_target =
            make_project(place.path() + "/c" + std::to_string(run), "Ziel", 1, 0, files);
        ::sync();
        Seconds merge_time{};
        Seconds cp_time{};
        if (merge_first) {
            merge_time = run_merge(merge_target, main_folder);
            cp_time = run_cp(cp_target, main_folder, names);
        } else {
            cp_time = run_cp(cp_target, main_folder, names);
            merge_time = run_merge(merge_target, main_folder);
        }
        merge_first = !merge_first;
        merge += merge_time;
        cp += cp_time;
        state.SetIterationTime(merge_time.count());
        // Both targets go before the next iteration, which keeps the disk use at about one pair of
        // copies. The sync after them keeps the removal's writes out of the next timed part.
        fs::remove_all(place.path() + "/m" + std::to_string(run));
        fs::remove_all(place.path() + "/c" + std::to_string(run));
        ::sync();
        ++run;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["merge_ms"] = 1e3 * merge.count() / iterations;
    state.counters["cp_sync_ms"] = 1e3 * cp.count() / iterations;
    // A ratio of the summed times, not a mean of the ratios per iteration, so long iterations
    // weigh more.
    state.counters["ratio"] = merge.count() / cp.count();
    state.SetLabel("fs=" + file_system_name(place.path()));
}

void BM_PreviewAndMergeScaling(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    constexpr int scans = 200;
    const Folder place;
    const ScanFiles files = small_scan_files();
    const std::string main_folder = make_sources(place, sources, scans, files);

    Seconds preview{};
    Seconds merge{};
    int run = 0;
    for (auto _ : state) {
        const std::string parent = place.path() + "/t" + std::to_string(run);
        // The target holds scans 1 to 200 itself, so even the first source meets names that are
        // already taken.
        const std::string target_root = make_project(parent, "Ziel", 1, scans, files);
        ::sync();
        const auto start = SteadyClock::now();
        const trelvane::ProjectRecord target = target_record(target_root);
        const std::vector<trelvane::ProjectRecord> found = search_sources(main_folder);
        // Nothing reads the preview text, so this keeps the compiler from dropping the work that
        // builds it.
        benchmark::DoNotOptimize(trelvane::merge_preview_text(target, found));
        const auto previewed = SteadyClock::now();
        // Takes the records the preview already found, so the search is charged to the preview
        // alone and not counted twice.
        const trelvane::MergeRunResult result = trelvane::run_merge(target, found, {});
        const auto merged = SteadyClock::now();
        if (result.end != trelvane::RunEnd::done || result.failed != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        preview += previewed - start;
        merge += merged - previewed;
        state.SetIterationTime(Seconds(merged - start).count());
        fs::remove_all(parent);
        ++run;
    }
    // Each scan is two files, a .lsd and a .png: 10 sources of 200 scans make 4,000 files, 50
    // sources make 20,000.
    const double files_per_run = 2.0 * sources * scans;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["files"] = files_per_run;
    state.counters["preview_us_per_file"] = 1e6 * preview.count() / iterations / files_per_run;
    state.counters["merge_us_per_file"] = 1e6 * merge.count() / iterations / files_per_run;
    state.SetLabel("fs=" + file_system_name(place.path()));
}

void BM_MergeAndItsUndo(benchmark::State& state) {
    constexpr int sources = 10;
    constexpr int scans = 200;
    const Folder place;
    const ScanFiles files = small_scan_files();
    const std::string main_folder = make_sources(place, sources, scans, files);

    Seconds merge{};
    Seconds history{};
    Seconds undo{};
    std::size_t copies = 0;
    int run = 0;
    for (auto _ : state) {
        const std::string parent = place.path() + "/t" + std::to_string(run);
        const std::string target_root = make_project(parent, "Ziel", 1, scans, files);
        ::sync();
        const auto start = SteadyClock::now();
        const trelvane::ProjectRecord target = target_record(target_root);
        const trelvane::MergeRunResult result =
            trelvane::run_merge(target, search_sources(main_folder), {});
        const auto merged = SteadyClock::now();
        // Read after the merge's clock has stopped. The history kept by the run supplies the
        // paths, backup, log and fingerprint for the separately timed record below.
        const std::optional<trelvane::RunHistory> kept =
            trelvane::read_last_finished_run(target_root);
        if (result.end != trelvane::RunEnd::done || !kept) {
            state.SkipWithError("merge failed");
            break;
        }
        // Kept once more, alone, to time what the run's end spends on it.
        std::vector<std::string> paths;
        for (const trelvane::HistoryCopy& copy : kept->copies) {
            paths.push_back(copy.path);
        }
        // Through the folders the run holds open, with the fingerprint it knows, as its commit
        // stages, syncs and places the history.
        const trelvane::RunFolders folders =
            trelvane::open_run_folders({target.path, target.pointcloud, target.preview, {}});
        trelvane::RunHistory finished =
            trelvane::finished_merge_history(target, kept->backup_path, paths, kept->log_path);
        finished.lsdx_fingerprint = kept->lsdx_fingerprint;
        // Opening the folders and building the history are already done, so only staging, syncing
        // and placing it are timed.
        const auto history_start = SteadyClock::now();
        trelvane::PendingRunHistory pending(folders, std::move(finished));
        // The content is synced before the commit puts it in place, and the root folder is synced
        // after it so that the new entry is durable too. The commit reports failure as a text,
        // which is empty on success.
        pending.sync();
        const std::string failure = pending.commit();
        trelvane::sync_folder(folders.root);
        const auto history_end = SteadyClock::now();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        // The undo's time starts at history_end, so it includes examining the project as well as
        // undoing the run.
        const trelvane::UndoResult undone =
            trelvane::undo_last_run_in_its_log(trelvane::examine_undo(target_root));
        const auto undone_at = SteadyClock::now();
        if (undone.end != trelvane::RunEnd::done) {
            state.SkipWithError(undone.message.c_str());
            break;
        }
        merge += merged - start;
        history += history_end - history_start;
        undo += undone_at - history_end;
        // Overwritten, not summed: every iteration merges the same sources into an equal target,
        // so the last count serves as the divisor for the cost per copy.
        copies = paths.size();
        // The benchmark's own time column shows the undo alone; the merge and the history appear
        // only in the counters.
        state.SetIterationTime(Seconds(undone_at - history_end).count());
        fs::remove_all(parent);
        ++run;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["copies"] = static_cast<double>(copies);
    state.counters["merge_ms"] = 1e3 * merge.count() / iterations;
    state.counters["undo_ms"] = 1e3 * undo.count() / iterations;
    state.counters["undo_over_merge"] = undo.count() / merge.count();
    state.counters["history_us_per_copy"] =
        1e6 * history.count() / iterations / static_cast<double>(copies);
    state.SetLabel("fs=" + file_system_name(place.path()));
}

// Manual time leaves out creating and removing the projects inside the loop. An even number of
// iterations lets each side go first equally often, here three times.
BENCHMARK(BM_MergeOverCpAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PreviewAndMergeScaling)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK(BM_MergeAndItsUndo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
