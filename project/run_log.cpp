#include "project/run_log.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <map>
#include <memory>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/time_stamps.h"

namespace trelvane {

namespace {

std::string_view level_text(LogLevel level) {
    return level == LogLevel::error ? "ERROR" : "INFO";
}

void format_line(std::string& line, LogLevel level, std::string_view message,
                 LogStampCache& stamps) {
    line.clear();
    append_log_line_stamp(line, Clock::now(), stamps);
    line += " - ";
    line += level_text(level);
    line += " - ";
    line += message;
    line += '\n';
}

OpenedLog open_named_log(const std::string& log_name, const std::string& folder,
                         std::string_view file_name) {
    std::string path = join_path(folder, file_name);
    RunLog& log = open_run_log(log_name, path);
    // The log pointer is not owned; it stays valid because run_log never removes an entry.
    return {&log, std::move(path)};
}

}  // namespace

RunLog::RunLog(std::string name) : name_(std::move(name)) {}

void RunLog::close() {
    sink_.reset();
    path_.clear();
}

void RunLog::open(const std::string& path) {
    close();
    FileDescriptor fd;
    bool seeks = false;
    // Opened by its bare name in its folder, never through a link at that name.
    OpenFolder folder;
    int err = open_folder_or_errno(parent_folder(path), LastLink::follow, folder);
    if (err == 0) {
        err = open_appending_at_or_errno(folder, base_name(path), fd, seeks);
    }
    if (err != 0) {
        if (err == ELOOP && is_symbolic_link(path)) {
            throw Error("Logdatei kann nicht geöffnet werden: " + own_file_link_message(path));
        }
        throw_file_error("Logdatei kann nicht geöffnet werden", path, err);
    }
    path_ = path;
    sink_ = std::move(fd);
    write_failure_.clear();
    seeks_to_end_ = seeks;
}

void RunLog::write_to_sink(LogLevel level, std::string_view message) {
    if (!sink_.valid()) {
        if (level == LogLevel::error) {
            std::cerr << message << '\n' << std::flush;
        }
        return;
    }
    // One write call per line, so the line is in the file at once and never split by buffering.
    format_line(line_, level, message, stamps_);
    // err carries the first failure through the chain: a nonzero answer here skips both the seek
    // and the write, and the line is reported as lost.
    int err = platform_seam::before(platform_seam::Call::write, path_);
    if (err == 0 && seeks_to_end_) {
        err = seek_to_end_or_errno(sink_.get());
    }
    if (err == 0) {
        err = write_all(sink_.get(), line_);
    }
    if (err != 0) {
        report_failure(path_ + " (" + errno_text(err) + ")");
    }
}

// Told once: a full disk would otherwise put every line of the run on standard error.
void RunLog::report_failure(const std::string& reason) noexcept {
    // The stored text doubles as the flag for "already told".
    if (!write_failure_.empty()) {
        return;
    }
    try {
        write_failure_ = "Logzeile kann nicht geschrieben werden: " + reason;
        std::cerr << write_failure_ << "; weitere Zeilen dieses Logs fehlen.\n" << std::flush;
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

// A failed file write is reported inside write_to_sink without throwing, so the listener still
// gets the line. Only std::exception is caught: a listener that threw anything else would end the
// program, as this method is noexcept.
void RunLog::write(LogLevel level, std::string_view message) noexcept {
    try {
        write_to_sink(level, message);
        if (listener_) {
            listener_(level, message);
        }
    } catch (const std::exception& error) {
        report_failure(error.what());
    }
}

RunLog& run_log(const std::string& name) {
    // The only global of the core: logs are named and live until the program ends.
    static std::map<std::string, std::unique_ptr<RunLog>> logs;
    // A new name gets an empty pointer here, filled just below. Should that creation throw, the
    // empty entry stays and the next call with the name fills it.
    std::unique_ptr<RunLog>& log = logs[name];
    if (!log) {
        log = std::make_unique<RunLog>(name);
    }
    return *log;
}

RunLog& open_run_log(const std::string& name, const std::string& path) {
    RunLog& log = run_log(name);
    log.open(path);
    return log;
}

OpenedLog setup_logging(const std::string& project_root) {
    return open_named_log(std::string(renamer_log_name), project_root, project_log_file_name);
}

ScopedRunLog open_project_log(const std::string& project_root, const std::string& project_name) {
    // The project name is part of the log name, so projects of the same name share one log; the
    // handle of one has to go before the next is opened, or it would close the other's file.
    return ScopedRunLog(
        open_named_log("Project_" + project_name, project_root, project_log_file_name));
}

OpenedLog setup_batch_logging(const std::string& main_folder) {
    return open_named_log("BatchRenamer", main_folder, batch_log_file_name);
}

OpenedLog setup_merge_logging(const std::string& target_root) {
    // One stamp for both names, so the log name always matches its file.
    const std::string stamp = file_stamp();
    return open_named_log("ProjectMerger_" + stamp, target_root, "merge_" + stamp + ".log");
}

}  // namespace trelvane
