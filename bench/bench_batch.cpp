// The batch run on generated main folders, side by side in every iteration: through the core,
// through the screen on the offscreen platform, and as a bare program that makes only the same
// two-phase renames plus one LSDX load and save per project (once more with the project logs'
// lines added, and once with those and the backup, journal and history a safe run must make
// durable, which shows how much of the gap is the logging and how much the syncs).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generated_project.h"
#include "bench/sample_lsdx.h"
#include "project/cleanup_list.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "project/program_folder.h"
#include "project/time_stamps.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
#include "screens/batch_renamer.h"
#include "screens/dialogs.h"

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

std::string project_name(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "Halle_%03d_Scan", index);
    return name;
}

// Where spent main folders wait until the process ends. This file system runs without a journal,
// and there every file created within a few minutes of a mass removal first skips each freshly
// freed inode of its group (about 1.3 ms per file after removing a 40,000-file main folder). That
// would charge the run with the most new files (the core's backup, journal, history, log) for the
// benchmark's own clean-up, which no surveyor's folder sees.
class SpentFolders {
  public:
    SpentFolders() : path_(trelvane::bench::make_bench_folder()) {}
    ~SpentFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SpentFolders(const SpentFolders&) = delete;
    SpentFolders& operator=(const SpentFolders&) = delete;

    void take(const std::string& folder) {
        const std::string target = path_ + "/" + std::to_string(count_++);
        std::error_code failed;
        std::filesystem::rename(folder, target, failed);
        if (failed) {
            std::filesystem::remove_all(folder, failed);
        }
    }

  private:
    std::string path_;
    int count_ = 0;
};

// A main folder of projects with numbered scans, each with an LSDX file and previews, in a
// fresh temporary folder that goes to the spent folders with the object.
class GeneratedMainFolder {
  public:
    GeneratedMainFolder(int projects, int scans, SpentFolders& spent)
        : projects_(projects), scans_(scans), spent_(spent) {
        path_ = trelvane::bench::make_bench_folder();
        const std::string lsdx = make_sample_lsdx(scans);
        for (int p = 0; p < projects; ++p) {
            const std::string name = project_name(p);
            const std::string pointcloud = pointcloud_of(p);
            trelvane::bench::write_generated_scans(pointcloud, scans);
            trelvane::bench::write_small_file(pointcloud + "/" + name + ".lsdx", lsdx);
        }
        trelvane::bench::settle_bench_folder(path_);
    }
    ~GeneratedMainFolder() { spent_.take(path_); }
    GeneratedMainFolder(const GeneratedMainFolder&) = delete;
    GeneratedMainFolder& operator=(const GeneratedMainFolder&) = delete;

    const std::string& path() const { return path_; }
    int projects() const { return projects_; }
    int scans() const { return scans_; }
    std::string pointcloud_of(int project) const {
        const std::string name = project_name(project);
        return path_ + "/" + name + "/" + name + "_PointCloud";
    }

  private:
    int projects_;
    int scans_;
    SpentFolders& spent_;
    std::string path_;
};

std::vector<std::string> program_cleanup_list() {
    std::vector<std::string> strings;
    std::ostringstream ignored;
    trelvane::load_cleanup_config(strings, trelvane::program_folder(), ignored);
    return strings;
}

void check_all_succeeded(std::size_t succeeded, const GeneratedMainFolder& main) {
    if (succeeded != static_cast<std::size_t>(main.projects())) {
        throw std::runtime_error("not every project was renamed in " + main.path());
    }
}

// Search and run, as the screen's two buttons do them, without a screen.
Seconds run_core(const GeneratedMainFolder& main) {
    const std::vector<std::string> cleanup = program_cleanup_list();
    const auto start = SteadyClock::now();
    const trelvane::BatchSearch search = trelvane::search_batch_projects(main.path(), cleanup);
    const trelvane::BatchRunResult result =
        trelvane::run_batch(main.path(), search.projects, cleanup, {});
    const Seconds time = SteadyClock::now() - start;
    check_all_succeeded(result.succeeded, main);
    return time;
}

// Answers every question with yes and notes the closing box.
class YesDialogs final : public trelvane::Dialogs {
  public:
    QString last_text;
    void information(QWidget*, const QString&, const QString& text) override { last_text = text; }
    void warning(QWidget*, const QString&, const QString& text) override { last_text = text; }
    void error(QWidget*, const QString&, const QString& text) override { last_text = text; }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> choose_folder(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    int choose(QWidget*, const QString&, const QString&, const QStringList& buttons) override {
        return static_cast<int>(buttons.size()) - 1;
    }
};

// The same search and run through the real screen, with every redraw it makes.
Seconds run_screen(const GeneratedMainFolder& main) {
    YesDialogs dialogs;
    QWidget window;
    auto* views = new QVBoxLayout(&window);
    std::ostringstream console;
    auto* screen = new trelvane::BatchRenamer(
        &window, [] {}, {dialogs, trelvane::program_folder(), console}, &window);
    views->addWidget(screen);
    window.show();
    QApplication::processEvents();
    window.findChild<QLineEdit*>(QStringLiteral("main_dir_edit"))
        ->setText(QString::fromStdString(main.path()));

    const auto start = SteadyClock::now();
    // Search and run go on the screen's worker thread; the event loop runs until each is over.
    const auto wait_until_idle = [screen] {
        while (screen->busy()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        QApplication::processEvents();
    };
    window.findChild<QPushButton*>(QStringLiteral("search_button"))->click();
    wait_until_idle();
    window.findChild<QPushButton*>(QStringLiteral("process_button"))->click();
    wait_until_idle();
    const Seconds time = SteadyClock::now() - start;
    const QString expected = QStringLiteral("Erfolgreich: %1\n").arg(main.projects());
    if (!dialogs.last_text.contains(expected)) {
        throw std::runtime_error("screen run did not succeed: " + dialogs.last_text.toStdString());
    }
    return time;
}

void rename_or_throw(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("rename failed: " + from);
    }
}

void rename_bare(const std::string& folder, const std::string& prefix, const char* extension,
                 int scans, const std::string& suffix) {
    for (int n = 1; n <= scans; ++n) {
        const std::string from = folder + "/" + std::to_string(n) + extension;
        rename_or_throw(from, from + suffix);
    }
    char number[24];
    for (int n = 1; n <= scans; ++n) {
        std::snprintf(number, sizeof number, scans >= 100 ? "%03d" : "%02d", n);
        const std::string from = folder + "/" + std::to_string(n) + extension + suffix;
        rename_or_throw(from, folder + "/" + prefix + "_" + number + extension);
    }
}

// As many stamped lines as a project's log gets (seven per scan), each written at once.
void write_log_lines(const std::string& root, int scans) {
    const int fd = ::open((root + "/renamer.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open the log in " + root);
    }
    for (int n = 0; n < 7 * scans; ++n) {
        const std::string line =
            trelvane::log_line_stamp() + " - INFO - LSD: temp → Halle_000_Scan_01.lsd\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("cannot write the log in " + root);
        }
    }
    ::close(fd);
}

// Roughly the sizes of a run's journal and history per scan.
constexpr std::size_t journal_bytes_per_scan = 230;
constexpr std::size_t history_bytes_per_scan = 140;

// What a safe run must make durable besides the renames, with the same syncs as the core but
// nothing computed: before the first rename the backup and a journal of the plan's size
// (synced, renamed into place, its folder synced); after the renames the save and a history of
// its size, synced together, both renamed into place and every changed folder synced.
class DurableRecords {
  public:
    DurableRecords(const std::string& root, const std::string& lsdx, int scans)
        : root_(root), journal_(root + "/.bench-journal") {
        const trelvane::OpenFolder folder = trelvane::open_folder(trelvane::parent_folder(lsdx));
        const std::string name = trelvane::base_name(lsdx);
        const std::string backup = trelvane::make_lsdx_backup_at(
            folder, name, folder, name, "bench", trelvane::CopySync::by_caller);
        trelvane::StagedFile journal(journal_, std::string(journal_bytes_per_scan * scans, 'j'));
        trelvane::sync_file_at(folder, backup);
        journal.sync();
        journal.commit();
        trelvane::sync_folder_entries(root_);
    }

    void save(const std::string& lsdx, const std::string& bytes, int scans) {
        trelvane::StagedFile saved(lsdx, bytes);
        trelvane::StagedFile history(root_ + "/.bench-history",
                                     std::string(history_bytes_per_scan * scans, 'h'));
        saved.sync();
        history.sync();
        saved.commit();
        history.commit();
        for (const std::string& folder :
             {root_, trelvane::parent_folder(lsdx), trelvane::parent_folder(lsdx) + "/Previews"}) {
            trelvane::sync_folder_entries(folder);
        }
        ::unlink(journal_.c_str());
    }

  private:
    std::string root_;
    std::string journal_;
};

enum class BareExtras { none, logged, logged_and_durable };

// Only the work that cannot be left out: the renames and one load and save per project; with
// logged, also the project log's lines, and with durable, the backup, journal and history and
// their syncs, to show what of the core's cost is theirs.
Seconds bare_renames(const GeneratedMainFolder& main, BareExtras extras) {
    const auto start = SteadyClock::now();
    for (int p = 0; p < main.projects(); ++p) {
        const std::string name = project_name(p);
        const std::string root = main.path() + "/" + name;
        const std::string pointcloud = main.pointcloud_of(p);
        const std::string lsdx = pointcloud + "/" + name + ".lsdx";
        std::optional<DurableRecords> records;
        if (extras == BareExtras::logged_and_durable) {
            records.emplace(root, lsdx, main.scans());
        }
        const std::string suffix = "_temp_" + trelvane::temp_stamp();
        rename_bare(pointcloud, name, ".lsd", main.scans(), suffix);
        rename_bare(pointcloud + "/Previews", name, ".png", main.scans(), suffix);
        const trelvane::LsdxDocument document = trelvane::load_lsdx_file(lsdx);
        if (records) {
            records->save(lsdx, trelvane::serialize_lsdx(document), main.scans());
        } else {
            trelvane::write_lsdx_file(document, lsdx);
        }
        if (extras != BareExtras::none) {
            write_log_lines(root, main.scans());
        }
    }
    return SteadyClock::now() - start;
}

Seconds run_bare(const GeneratedMainFolder& main) {
    return bare_renames(main, BareExtras::none);
}

Seconds run_bare_logged(const GeneratedMainFolder& main) {
    return bare_renames(main, BareExtras::logged);
}

Seconds run_bare_durable(const GeneratedMainFolder& main) {
    return bare_renames(main, BareExtras::logged_and_durable);
}

using Runner = Seconds (*)(const GeneratedMainFolder&);

// Core, screen and the three bare programs on twin main folders in every iteration, in rotating
// order, so that the ratios come from one run under the same conditions.
void BM_BatchSideBySide(benchmark::State& state, SpentFolders& spent) {
    const int projects = static_cast<int>(state.range(0));
    const int scans = static_cast<int>(state.range(1));
    constexpr std::array<Runner, 5> runners = {run_core, run_screen, run_bare, run_bare_logged,
                                               run_bare_durable};
    std::array<Seconds, runners.size()> totals{};
    std::size_t first = 0;
    for (auto _ : state) {
        std::array<Seconds, runners.size()> times{};
        for (std::size_t k = 0; k < runners.size(); ++k) {
            const std::size_t which = (first + k) % runners.size();
            const GeneratedMainFolder main(projects, scans, spent);
            times[which] = runners[which](main);
        }
        first = (first + 1) % runners.size();
        for (std::size_t k = 0; k < runners.size(); ++k) {
            totals[k] += times[k];
        }
        state.SetIterationTime(times[0].count());
    }
    const double iterations = static_cast<double>(state.iterations());
    const double scan_count = static_cast<double>(projects) * scans;
    state.counters["core_ms"] = 1e3 * totals[0].count() / iterations;
    state.counters["screen_ms"] = 1e3 * totals[1].count() / iterations;
    state.counters["bare_ms"] = 1e3 * totals[2].count() / iterations;
    state.counters["bare_logged_ms"] = 1e3 * totals[3].count() / iterations;
    state.counters["bare_durable_ms"] = 1e3 * totals[4].count() / iterations;
    state.counters["core_us_per_scan"] = 1e6 * totals[0].count() / iterations / scan_count;
    state.counters["screen_over_core"] = totals[1].count() / totals[0].count();
    state.counters["core_over_bare"] = totals[0].count() / totals[2].count();
    state.counters["core_over_bare_logged"] = totals[0].count() / totals[3].count();
    state.counters["core_over_bare_durable"] = totals[0].count() / totals[4].count();
}

}  // namespace

int main(int argc, char** argv) {
    // The screen runs without a display, as in the screen tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    SpentFolders spent;
    benchmark::RegisterBenchmark(
        "BM_BatchSideBySide",
        [&spent](benchmark::State& state) { BM_BatchSideBySide(state, spent); })
        ->Args({100, 100})
        ->Args({200, 50})
        ->Args({200, 100})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
