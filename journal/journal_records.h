#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/file_stat.h"
#include "project/rename_way.h"

namespace trelvane {

// The run journal lies in the project root beside the project log; its name starts with a dot
// and ends in neither ".lsdx" nor ".lsd", so no search ever takes it for a project file.
inline constexpr std::string_view journal_file_name = ".trelvane-lauf.journal";

// undo: the undo of a project's last finished run, a renaming or a merge (journal/run_history.h).
enum class RunKind { single_project, batch_project, merge, undo };

// One planned rename of a file and the three names it passes through. Paths are full paths
// (project root joined with the name); on disk they are kept relative to the root, so a
// project folder that was moved or copied can still be recovered.
struct JournalRename {
    std::string file_type;  // "LSD" or "PNG", for the log lines
    std::string old_path;
    std::string temporary_path;
    std::string new_path;
};

// What the LSDX rewrite of a renaming run needs to be carried out again.
struct JournalRewrite {
    std::string cluster_name;
    std::string scan_prefix;
    std::vector<std::string> removed_strings;
    int lsd_width = 2;
    int png_width = 2;
};

// One planned merge copy: the file stands under its temporary name until it is complete.
struct JournalCopy {
    std::string source;
    std::string temporary_path;
    std::string destination;
};

// A merge copy that an undo takes away: renamed to its temporary name first, deleted once the
// LSDX is restored. Its size and modification time at the end of the merge tell the run's copy
// from a file that changed since, which is never deleted.
struct JournalRemoval {
    std::string path;
    std::string temporary_path;
    FileSizeAndTime recorded;
};

struct JournalSource {
    std::string name;
    std::vector<JournalCopy> copies;
};

// Size and 64-bit FNV-1a hash of bytes: tells an expected file content from another one.
struct ContentFingerprint {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const ContentFingerprint&) const = default;
};
ContentFingerprint fingerprint_of(std::string_view bytes);

// Everything known before the first change; written whole, synced and renamed into place.
struct JournalPlan {
    RunKind kind = RunKind::single_project;
    std::string started;   // log line stamp of the moment the journal was written
    std::string log_path;  // the log the run writes to, for recovery's own lines
    std::string lsdx_path;
    std::string backup_path;  // the backup really made
    std::string temp_stamp;
    std::optional<JournalRewrite> rewrite;  // renaming runs
    std::vector<JournalRename> renames;     // in the order they are made
    // An undo saves this file's bytes (the undone run's backup) as the LSDX, instead of a rewrite.
    std::string restore_from;
    std::vector<JournalRemoval> removals;  // an undo of a merge: the run's copies, in its order
};

// The way the run's no-replace renames take in one of its folders, recorded before the first
// rename there, so that recovery knows which in-between states the run can leave.
struct JournalRenameWay {
    std::string folder;
    RenameWay way = RenameWay::noreplace_flag;
};

// A journal as read back: the plan and the records appended while the run went on.
struct RunJournal {
    std::string path;
    JournalPlan plan;
    std::vector<JournalSource> sources;     // merge: each source's block, complete ones only
    std::vector<std::size_t> sources_done;  // indexes into sources whose copies all finished
    // Indexes into sources that failed and whose copies were all removed again by the run.
    std::vector<std::size_t> sources_removed;
    std::optional<ContentFingerprint> lsdx_target;  // merge: the bytes the save will write
    bool renames_done = false;
    bool lsdx_saved = false;
    // Journals of older runs record none.
    std::vector<JournalRenameWay> rename_ways;

    // The recorded way of the folder, none when the journal records none for it.
    std::optional<RenameWay> rename_way_in(const std::string& folder) const;
};

}  // namespace trelvane
