/*
 * Checks the time stamps and the named logs that record a run: line format, appending, moving
 * between files, closing, and behaviour when a file cannot be opened or written. Logs live in a
 * process-wide registry keyed by name, so their state outlasts a test, and these tests use
 * separate names to stay independent. A log passes each line to its listener if one is set and to
 * its file if one is open; without a file, errors go to standard error. File contents are compared
 * after stamps are replaced by a fixed mark, since the real times vary.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "project/errors.h"
#include "project/platform_seam.h"
#include "project/run_log.h"
#include "project/time_stamps.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::exists;
using testing::make_folder;
using testing::read_file;
using testing::ScopedSeam;
using testing::TempDir;
using testing::write_file;

// Matches at the start of the text or after a newline, and captures that newline so the
// replacement can put it back.
const std::regex line_stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - )");

// Log text with each line's stamp replaced by "<T>", so the rest compares byte for byte.
std::string without_stamps(const std::string& text) {
    return std::regex_replace(text, line_stamp, "$1<T> - ");
}

// Sets TZ for the whole process while it lives. Objects must be destroyed in reverse order of
// creation, as scopes do, or the wrong zone is restored.
class FixedZone {
  public:
    explicit FixedZone(const char* zone) {
        // The value is copied because setenv may invalidate the pointer from getenv. The flag
        // keeps an unset TZ apart from an empty one, which the C library treats differently.
        const char* old = std::getenv("TZ");
        had_old_ = old != nullptr;
        old_ = had_old_ ? old : "";
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; localtime_r need not do so by itself.
        tzset();
    }
    ~FixedZone() {
        if (had_old_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_old_;
    std::string old_;
};

TEST(TimeStamps, FormatsInLocalTimeWithTruncatedMilliseconds) {
    using namespace std::chrono;
    // The time carries 123.999 ms, so rounding would print 124 where truncation prints 123.
    const Clock::time_point t = sys_days{2026y / 1 / 14} + 9h + 5min + 3s + 123ms + 999us;
    {
        const FixedZone utc("UTC0");
        EXPECT_EQ(file_stamp(t), "20260114_090503");
        EXPECT_EQ(temp_stamp(t), "20260114090503");
        EXPECT_EQ(clock_stamp(t), "09:05:03");
        EXPECT_EQ(log_line_stamp(t), "2026-01-14 09:05:03,123");
        EXPECT_EQ(log_line_stamp(sys_days{2026y / 1 / 14} + 7ms), "2026-01-14 00:00:00,007");
        // Before 1970 the split into seconds must round down: -500 ms is second -1 plus 500 ms.
        // Rounding toward zero would give second 0 and a negative remainder.
        EXPECT_EQ(log_line_stamp(sys_days{1970y / 1 / 1} - 500ms), "1969-12-31 23:59:59,500");
    }
    // POSIX zone strings count westward, so "XYZ-1" is one hour ahead of UTC and 09:05:03 becomes
    // 10:05:03.
    const FixedZone east("XYZ-1");
    EXPECT_EQ(file_stamp(t), "20260114_100503");
    EXPECT_EQ(log_line_stamp(t), "2026-01-14 10:05:03,123");
}

TEST(RunLog, LinesAreExactAndWrittenAtOnce) {
    const TempDir tmp;
    const std::string path = tmp / "renamer.log";
    RunLog& log = open_run_log("Test_format", path);
    const std::string before = log_line_stamp();
    log.info("1.lsd \xE2\x86\x92 Halle_01.lsd");
    const std::string first = read_file(path);  // no close or flush needed to see the line
    const std::string after = log_line_stamp();
    log.info("");
    // Format placeholders in a message, such as a file name might contain, must reach the file
    // untouched.
    log.info("100% {0} %s {} %n");
    log.error("erste Zeile\nzweite Zeile");

    ASSERT_GE(first.size(), 23u);
    // Stamps have a fixed width of 23 characters with the largest unit first, so comparing them as
    // text compares the times.
    EXPECT_GE(first.substr(0, 23), before);
    EXPECT_LE(first.substr(0, 23), after);
    EXPECT_EQ(without_stamps(read_file(path)),
              "<T> - INFO - 1.lsd \xE2\x86\x92 Halle_01.lsd\n"
              "<T> - INFO - \n"
              "<T> - INFO - 100% {0} %s {} %n\n"
              "<T> - ERROR - erste Zeile\nzweite Zeile\n");
}

TEST(RunLog, OpenCreatesAndAppends) {
    const TempDir tmp;
    const std::string path = tmp / "renamer.log";
    write_file(path, "alte Zeile\n");
    open_run_log("Test_append", path).info("eins");
    open_run_log("Test_append", path).info("zwei");
    EXPECT_EQ(without_stamps(read_file(path)),
              "alte Zeile\n<T> - INFO - eins\n<T> - INFO - zwei\n");

    // Opening alone creates the file and writes nothing into it.
    open_run_log("Test_append", tmp / "new.log");
    EXPECT_TRUE(exists(tmp / "new.log"));
    EXPECT_EQ(read_file(tmp / "new.log"), "");
}

// Share clients that refuse O_APPEND: the log is opened for writing and each line still lands
// at its end, after what another writer added meanwhile.
TEST(RunLog, LogsGrowWhereAppendingIsRefused) {
    for (const int refusal : {EIO, EINVAL, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        const ScopedSeam seam;
        platform_seam::refusals().append = refusal;
        const TempDir tmp;
        const std::string path = tmp / "renamer.log";
        write_file(path, "alte Zeile\n");
        RunLog& log = open_run_log("Test_seek", path);
        log.info("eins");
        {
            // Grows the file behind the log's back. If the log wrote at the offset where "eins"
            // ended, "zwei" would overwrite "andere", so it has to find the end anew for each
            // line.
            std::ofstream other(path, std::ios::app);
            other << "andere\n";
        }
        log.info("zwei");
        log.close();
        EXPECT_EQ(without_stamps(read_file(path)),
                  "alte Zeile\n<T> - INFO - eins\nandere\n<T> - INFO - zwei\n");
    }
}

TEST(RunLog, ReopenMovesTheSink) {
    const TempDir tmp;
    RunLog& log = run_log("Test_move");
    EXPECT_EQ(&log, &run_log("Test_move"));
    EXPECT_EQ(log.name(), "Test_move");
    // Holds only for a name that nothing in this process has opened before.
    EXPECT_FALSE(log.has_sink());

    log.open(tmp / "a.log");
    log.info("nach a");
    open_run_log("Test_move", tmp / "b.log").info("nach b");
    EXPECT_EQ(without_stamps(read_file(tmp / "a.log")), "<T> - INFO - nach a\n");
    EXPECT_EQ(without_stamps(read_file(tmp / "b.log")), "<T> - INFO - nach b\n");
}

TEST(RunLog, SimilarProjectNamesStayApart) {
    const TempDir tmp;
    make_folder(tmp / "Halle 3");
    make_folder(tmp / "Halle 3.1");
    const ScopedRunLog short_name = open_project_log(tmp / "Halle 3", "Halle 3");
    const ScopedRunLog long_name = open_project_log(tmp / "Halle 3.1", "Halle 3.1");
    // Both logs are open and written in reverse order of opening, so a shared or swapped sink
    // would show up in the files.
    long_name.log().info("3.1");
    short_name.log().info("3");

    EXPECT_EQ(short_name.log().name(), "Project_Halle 3");
    EXPECT_EQ(long_name.log().name(), "Project_Halle 3.1");
    EXPECT_EQ(short_name.path(), tmp / "Halle 3/renamer.log");
    EXPECT_EQ(without_stamps(read_file(short_name.path())), "<T> - INFO - 3\n");
    EXPECT_EQ(without_stamps(read_file(long_name.path())), "<T> - INFO - 3.1\n");
}

// The listing itself holds a descriptor, which is counted too. It is the same in every count, so
// differences stay exact.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// A batch over 2,000 projects: each project log is closed when its project is done, and the
// same project processed again appends to its file under the same log. The descriptors are
// counted at every hundredth project: logs left open would pile up by then. The projects lie in
// memory where the system offers it, since on a busy disk creating 2,000 folders takes long.
TEST(RunLog, ProjectLogsAreClosedWhenTheirProjectIsDone) {
    const TempDir tmp(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    const std::size_t before = open_descriptors();
    std::size_t most = before;
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 2000; ++n) {
            const std::string root = tmp / ("p" + std::to_string(n));
            if (round == 0) {
                make_folder(root);
            }
            const ScopedRunLog project = open_project_log(root, "p" + std::to_string(n));
            project.log().info("Runde " + std::to_string(round));
            // Counts at n = 99, 199 and so on to 1999, while the current project's log is still
            // open. That accounts for one descriptor above the starting count; the limit below
            // allows two.
            if (n % 100 == 99) {
                most = std::max(most, open_descriptors());
            }
        }
    }
    EXPECT_LE(most, before + 2);
    EXPECT_EQ(open_descriptors(), before);
    // Closing drops the sink, but the log stays reachable by its name.
    EXPECT_FALSE(run_log("Project_p1999").has_sink());
    EXPECT_EQ(without_stamps(read_file(tmp / "p1999/renamer.log")),
              "<T> - INFO - Runde 0\n<T> - INFO - Runde 1\n");
}

TEST(RunLog, ListenerHearsEveryLineWithOrWithoutSink) {
    const TempDir tmp;
    RunLog& log = run_log("Test_listener");
    std::vector<std::pair<LogLevel, std::string>> heard;
    // The listener refers to a local vector while the log outlives the test, so it must be removed
    // before the test ends.
    log.set_line_listener(
        [&](LogLevel level, std::string_view message) { heard.emplace_back(level, message); });
    ::testing::internal::CaptureStderr();
    log.info("ohne Datei");
    log.error("Fehler ohne Datei");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fehler ohne Datei\n");
    log.open(tmp / "batch.log");
    log.info("");
    log.set_line_listener({});
    log.info("nicht gehört");

    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::info, "ohne Datei"},
        {LogLevel::error, "Fehler ohne Datei"},
        {LogLevel::info, ""}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(without_stamps(read_file(tmp / "batch.log")),
              "<T> - INFO - \n<T> - INFO - nicht gehört\n");
}

TEST(RunLog, SetupOperationsNameFileAndLog) {
    const TempDir tmp;
    // The trailing slash must not lead to a doubled separator in the returned path.
    const OpenedLog project = setup_logging(tmp.path() + "/");
    EXPECT_EQ(project.path, tmp / "renamer.log");
    EXPECT_EQ(project.log->name(), "TrelvaneRenamer");
    EXPECT_EQ(&run_log("TrelvaneRenamer"), project.log);

    const OpenedLog batch = setup_batch_logging(tmp.path());
    EXPECT_EQ(batch.path, tmp / "batch_summary.log");
    EXPECT_EQ(batch.log->name(), "BatchRenamer");

    const OpenedLog merge = setup_merge_logging(tmp.path());
    std::smatch match;
    const std::string file = merge.path.substr(tmp.path().size() + 1);
    ASSERT_TRUE(std::regex_match(file, match, std::regex(R"(merge_(\d{8}_\d{6})\.log)"))) << file;
    // File name and log name must carry the same stamp; taking the time twice could differ across
    // a second boundary.
    EXPECT_EQ(merge.log->name(), "ProjectMerger_" + match[1].str());
    for (const std::string& path : {project.path, batch.path, merge.path}) {
        EXPECT_TRUE(exists(path)) << path;
    }
}

TEST(RunLog, FailedOpenNamesTheFileAndLeavesNoSink) {
    const TempDir tmp;
    // A folder in the file's place makes opening fail even for root, which missing permissions
    // would not.
    make_folder(tmp / "Halle/renamer.log");
    struct Case {
        const char* label;
        std::string root;
        const char* reason;
    };
    const Case cases[] = {
        {"folder missing", tmp / "gone", "Datei oder Verzeichnis nicht gefunden"},
        {"folder named like the file", tmp / "Halle", "Ist ein Verzeichnis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Gives the log a working sink first, so the failed open has something to drop.
        RunLog& log = open_run_log("Test_fail", tmp / "old.log");
        const std::string path = c.root + "/renamer.log";
        // Stays in place if nothing is thrown, so the comparison below fails with a readable text.
        std::string message = "no error";
        try {
            log.open(path);
        } catch (const Error& error) {
            message = error.what();
        }
        EXPECT_EQ(message,
                  "Logdatei kann nicht ge\xC3\xB6"
                  "ffnet werden: " +
                      path + " (" + c.reason + ")");
        EXPECT_FALSE(log.has_sink());
        EXPECT_THROW(setup_logging(c.root), Error);
        EXPECT_FALSE(run_log("TrelvaneRenamer").has_sink());

        ::testing::internal::CaptureStderr();
        log.info("verloren");
        log.error("Fehler bei 1.lsd");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fehler bei 1.lsd\n");
        EXPECT_EQ(read_file(tmp / "old.log"), "");  // the dropped sink got nothing
    }
}

// Told once, not once per line: a run of thousands of lines would flood standard error.
TEST(RunLog, LogThatCannotBeWrittenIsToldOnceAndTheRunGoesOn) {
    if (!exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to make a write fail";
    }
    // /dev/full can be opened, but each write to it fails with ENOSPC, so the failure comes with
    // the first line.
    RunLog& log = open_run_log("Test_full", "/dev/full");
    const std::string failure =
        "Logzeile kann nicht geschrieben werden: /dev/full (Kein Speicherplatz mehr auf dem "
        "Ger\xC3\xA4t)";
    ::testing::internal::CaptureStderr();
    log.info("eins");
    log.error("zwei");
    for (int i = 0; i < 1000; ++i) {
        log.info("weiter");
    }
    // The error "zwei" is not echoed either: the log still has a sink, so standard error carries
    // just the one notice.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              failure + "; weitere Zeilen dieses Logs fehlen.\n");
    EXPECT_EQ(log.write_failure(), failure);
    EXPECT_TRUE(log.has_sink());
    // A sink opened again starts with a clean record.
    log.open("/dev/full");
    EXPECT_EQ(log.write_failure(), "");
}

}  // namespace
}  // namespace trelvane
