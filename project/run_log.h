#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "project/file_descriptor.h"
#include "project/time_stamps.h"

namespace trelvane {

enum class LogLevel { info, error };

// Told of every line a run log is given, with or without a sink: the batch log view shows the
// lines of its run this way, choosing their look itself.
using LineListener = std::function<void(LogLevel level, std::string_view message)>;

// A named log with at most one sink, an open log file. Lines are
// "{date} {time},{ms} - {level} - {message}\n", written and flushed at once.
class RunLog {
  public:
    explicit RunLog(std::string name);
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    const std::string& name() const { return name_; }
    bool has_sink() const { return sink_.valid(); }
    // The file of the open sink; empty without one.
    const std::string& path() const { return path_; }

    // Drops the current sink, then opens path for appending (creating it), or for writing at
    // its end where the disk refuses appending. Throws Error; the log then stays without a sink.
    void open(const std::string& path);
    // Drops the sink and closes its file; the log stays and can be opened again.
    void close();

    // Replaces the listener; an empty one stops the telling.
    void set_line_listener(LineListener listener) { listener_ = std::move(listener); }

    // Without a sink INFO lines are dropped and ERROR messages go to standard error. The first
    // line that cannot be written is reported once on standard error and kept in
    // write_failure(); the run goes on: writing a line never fails.
    void write(LogLevel level, std::string_view message) noexcept;
    void info(std::string_view message) noexcept { write(LogLevel::info, message); }
    void error(std::string_view message) noexcept { write(LogLevel::error, message); }

    // Why lines were lost since the sink was opened, with the file; empty when none was.
    const std::string& write_failure() const { return write_failure_; }

  private:
    void write_to_sink(LogLevel level, std::string_view message);
    void report_failure(const std::string& reason) noexcept;

    std::string name_;
    std::string path_;  // of the open sink, for failure reports
    std::string write_failure_;
    FileDescriptor sink_;
    bool seeks_to_end_ = false;  // opened without O_APPEND: each line goes to the end by itself
    LineListener listener_;
    // Reused for every line, so writing a line allocates nothing once the log is warm.
    std::string line_;
    LogStampCache stamps_;
};

// The run log of that name, created on first use; it lives until the program ends.
RunLog& run_log(const std::string& name);
// run_log(name).open(path).
RunLog& open_run_log(const std::string& name, const std::string& path);

struct OpenedLog {
    RunLog* log;
    std::string path;  // folder joined with the file name
};

// An opened run log whose file is closed when the handle goes, so that a batch over thousands
// of projects holds one project log's descriptor at a time. Moving hands the duty on.
class ScopedRunLog {
  public:
    explicit ScopedRunLog(OpenedLog opened) : opened_(std::move(opened)) {}
    ~ScopedRunLog() {
        if (opened_.log != nullptr) {
            opened_.log->close();
        }
    }
    ScopedRunLog(const ScopedRunLog&) = delete;
    ScopedRunLog& operator=(const ScopedRunLog&) = delete;
    ScopedRunLog(ScopedRunLog&& other) noexcept
        : opened_(std::exchange(other.opened_, {nullptr, {}})) {}
    ScopedRunLog& operator=(ScopedRunLog&&) = delete;

    RunLog& log() const { return *opened_.log; }
    const std::string& path() const { return opened_.path; }

  private:
    OpenedLog opened_;
};

inline constexpr std::string_view project_log_file_name = "renamer.log";
inline constexpr std::string_view renamer_log_name = "TrelvaneRenamer";
inline constexpr std::string_view batch_log_file_name = "batch_summary.log";

// "renamer.log" in the project root, log name "TrelvaneRenamer".
OpenedLog setup_logging(const std::string& project_root);
// "renamer.log" in the project root, log name "Project_{project name}", closed when the
// handle goes.
ScopedRunLog open_project_log(const std::string& project_root, const std::string& project_name);
// "batch_summary.log" in the main folder, log name "BatchRenamer".
OpenedLog setup_batch_logging(const std::string& main_folder);
// "merge_{file stamp}.log" in the target's root, log name "ProjectMerger_{file stamp}".
OpenedLog setup_merge_logging(const std::string& target_root);

}  // namespace trelvane
