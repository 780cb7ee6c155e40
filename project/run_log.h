#pragma once

#include <string>
#include <string_view>

namespace trelvane {

enum class LogLevel { info, error };

// A named log with at most one sink, an open log file. Lines are
// "{date} {time},{ms} - {level} - {message}\n", written and flushed at once.
class RunLog {
  public:
    explicit RunLog(std::string name);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    const std::string& name() const { return name_; }
    bool has_sink() const { return fd_ >= 0; }

    // Drops the current sink, then opens path for appending (creating it). Throws Error; the
    // log then stays without a sink.
    void open(const std::string& path);

    // Without a sink INFO lines are dropped and ERROR messages go to standard error. A line
    // that cannot be written is reported on standard error and the run goes on.
    void write(LogLevel level, std::string_view message);
    void info(std::string_view message) { write(LogLevel::info, message); }
    void error(std::string_view message) { write(LogLevel::error, message); }

  private:
    void close_sink();

    std::string name_;
    std::string path_;  // of the open sink, for failure reports
    int fd_ = -1;
};

// The run log of that name, created on first use; it lives until the program ends.
RunLog& run_log(const std::string& name);
// run_log(name).open(path).
RunLog& open_run_log(const std::string& name, const std::string& path);

struct OpenedLog {
    RunLog* log;
    std::string path;  // folder joined with the file name
};

inline constexpr std::string_view project_log_file_name = "renamer.log";
inline constexpr std::string_view renamer_log_name = "TrelvaneRenamer";
inline constexpr std::string_view batch_log_file_name = "batch_summary.log";

// "renamer.log" in the project root, log name "TrelvaneRenamer".
OpenedLog setup_logging(const std::string& project_root);
// "renamer.log" in the project root, log name "Project_{project name}".
OpenedLog open_project_log(const std::string& project_root, const std::string& project_name);
// "batch_summary.log" in the main folder, log name "BatchRenamer".
OpenedLog setup_batch_logging(const std::string& main_folder);
// "merge_{file stamp}.log" in the target's root, log name "ProjectMerger_{file stamp}".
OpenedLog setup_merge_logging(const std::string& target_root);

}  // namespace trelvane
