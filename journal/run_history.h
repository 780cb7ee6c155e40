#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"
#include "project/run_log.h"

namespace trelvane {

// The last finished run of a project, kept in its root so that the run can be undone. Like the
// journal its name starts with ".trelvane", so no search takes it for a project file.
inline constexpr std::string_view run_history_file_name = ".trelvane-letzter-lauf";

struct HistoryRename {
    std::string file_type;  // "LSD" or "PNG"
    std::string old_path;   // the name before the run
    std::string new_path;   // the name the run gave
};

// A file a merge copied into the project and kept, as it stood when the run ended.
struct HistoryCopy {
    std::string path;
    FileSizeAndTime recorded;
};

// Paths are full paths (project root joined with the name); on disk they are kept relative to
// the root, like the journal's.
struct RunHistory {
    RunKind kind = RunKind::single_project;
    std::string finished;  // log line stamp of the run's end
    std::string log_path;
    std::string lsdx_path;
    std::string backup_path;             // the LSDX as it was before the run
    std::string lsdx_sha256;             // of the bytes the run saved
    std::vector<HistoryRename> renames;  // in the order they were made
    std::vector<HistoryCopy> copies;     // a merge: its copies, in the order they were made
};

// "{project root}/.trelvane-letzter-lauf".
std::string run_history_path(const std::string& project_root);

// The history of a renaming run that ended with its LSDX saved: the journal plan's renames
// (each was made) and the digest of the saved bytes.
RunHistory history_of_finished_run(const JournalPlan& plan, std::string lsdx_sha256,
                                   std::string finished);

// Text, one record per line, fields separated by tabs and escaped like the journal's.
std::string format_run_history(const RunHistory& history, const std::string& project_root);
// Throws Error naming the file and the line when the text is not a whole history.
RunHistory parse_run_history(std::string_view text, const std::string& project_root,
                             const std::string& history_path);

// Replaces the project's history through the atomic save; only the last finished run is kept.
// Throws Error.
void keep_last_finished_run(const std::string& project_root, const RunHistory& history);
// None when the project has none. Throws Error when it cannot be read or is damaged.
std::optional<RunHistory> read_last_finished_run(const std::string& project_root);
// Keeps the run of the plan, whose LSDX was just saved, as the project's last finished run,
// with the digest of the LSDX bytes on disk. A history that cannot be written costs only the
// undo: the failure is logged at ERROR, an older history is removed, and the run stands.
// Never throws.
void keep_finished_run(const std::string& project_root, const JournalPlan& plan, RunLog& log);
// The same for a history built by the run: its digest, its end stamp and the size and
// modification time of each of its copies are taken now, from the disk. Never throws.
void keep_finished_run(const std::string& project_root, RunHistory history, RunLog& log);
// After an undo nothing further can be undone. Syncs the root. Throws Error.
void forget_last_finished_run(const std::string& project_root);

}  // namespace trelvane
