#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/found_folders.h"
#include "project/run_folders.h"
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
    std::string backup_path;  // the LSDX as it was before the run
    // The bytes the run saved, by size and 64-bit hash; histories written before it was kept
    // carry the SHA-256 of those bytes instead.
    std::optional<ContentFingerprint> lsdx_fingerprint;
    std::string lsdx_sha256;
    std::vector<HistoryRename> renames;  // in the order they were made
    std::vector<HistoryCopy> copies;     // a merge: its copies, in the order they were made
};

// Whether bytes are the ones the run saved: nobody has saved the LSDX since.
bool holds_saved_lsdx(const RunHistory& history, std::string_view bytes);

// "{project root}/.trelvane-letzter-lauf".
std::string run_history_path(const std::string& project_root);

// The history of a renaming run that ended with its LSDX saved: the journal plan's renames
// (each was made) and the fingerprint of the saved bytes.
RunHistory history_of_finished_run(const JournalPlan& plan, const ContentFingerprint& saved_lsdx,
                                   std::string finished);

// Text, one record per line, fields separated by tabs and escaped like the journal's.
std::string format_run_history(const RunHistory& history, const std::string& project_root);
// Throws Error naming the file and the line when the text is not a whole history.
RunHistory parse_run_history(std::string_view text, const std::string& project_root,
                             const std::string& history_path);

// None when the project has none. Throws Error when it cannot be read or is damaged.
std::optional<RunHistory> read_last_finished_run(const std::string& project_root);
// The same by its bare name in the root the caller holds open, never through a link.
std::optional<RunHistory> read_last_finished_run(const OpenFolder& root);
// The same; the folders its check found beneath the root stay in found for what follows.
std::optional<RunHistory> read_last_finished_run(const OpenFolder& root,
                                                 ProjectFoldersFound& found);
// The history of a finished run, made ready beside the LSDX save that ends the run so that
// both are synced together; commit_run puts it in place. Nothing here throws: a history that
// cannot be written costs only the undo, and commit_run tells it.
class PendingRunHistory {
  public:
    // The renaming run of the plan, whose LSDX is about to be saved with the bytes of
    // saved_lsdx, in a temporary file of the root.
    PendingRunHistory(const std::string& project_root, const JournalPlan& plan,
                      const ContentFingerprint& saved_lsdx) noexcept;
    // The same in the root the run holds open.
    PendingRunHistory(const OpenFolder& root, const JournalPlan& plan,
                      const ContentFingerprint& saved_lsdx) noexcept;
    // A history built by a run holding its folders (a merge): its end stamp and the size and
    // modification time of each of its copies are taken now, by name in the folders; the history
    // is written in their root.
    PendingRunHistory(const RunFolders& folders, RunHistory history) noexcept;
    void sync() noexcept;
    // Once the LSDX is in place: the history takes its name (the root is left for the caller to
    // sync). Returns the failure met on the way, empty when the history is in place.
    std::string commit() noexcept;

  private:
    void stage(const RunHistory& history) noexcept;

    std::string root_;
    // The history is written by its bare name in the root, never through a link there.
    OpenFolder own_root_;  // opened here when the run holds none
    const OpenFolder* root_folder_ = &own_root_;
    std::optional<StagedFileAt> file_;
    std::string failure_;
};
// A history that cannot be kept costs only the undo: the failure is logged at ERROR, and an
// older history is removed, so that it is not taken for this run's. Never throws.
void report_lost_history(const std::string& project_root, const std::string& failure,
                         RunLog& log) noexcept;
// After an undo nothing further can be undone. Syncs the root. Throws Error.
void forget_last_finished_run(const std::string& project_root);
void forget_last_finished_run(const OpenFolder& root);

}  // namespace trelvane
