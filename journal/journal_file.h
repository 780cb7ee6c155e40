#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_records.h"
#include "journal/record_names.h"
#include "project/errors.h"
#include "project/file_descriptor.h"
#include "project/open_folder.h"
#include "project/run_folders.h"

namespace trelvane {

// "{project root}/.trelvane-lauf.journal".
std::string journal_path(const std::string& project_root);

// Thrown when a run meets the journal of an earlier, interrupted run: nothing may touch the
// project until that run is recovered.
class JournalExistsError : public Error {
  public:
    explicit JournalExistsError(const std::string& journal_path);
};

// The message for a project that holds a journal: names the file and the way out.
std::string journal_exists_message(const std::string& journal_path);

// The journal of one running run. Created whole before the first change: the plan goes to a
// temporary file in the project root, is synced and renamed into place without replacing
// (a second run meeting a journal is refused), and the folder is synced. Every append is synced
// before it returns. The journal stays when the object goes without remove(): a run that stops
// half-way leaves it for recovery.
class JournalWriter {
  public:
    // Throws JournalExistsError, or Error when the journal cannot be written. The files of
    // durable_with_plan (a backup the run just made) are synced with the plan, and so are their
    // folders, before it is in place. The journal is written through the root's descriptor by
    // its bare name: the run's folders' when given (their files are then synced through them
    // too), else the root opened here.
    JournalWriter(std::string project_root, const JournalPlan& plan,
                  const std::vector<std::string>& durable_with_plan = {},
                  const RunFolders* folders = nullptr);
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    const std::string& path() const { return path_; }

    // Each throws Error when the record cannot be written and synced. A mark that the journal's
    // removal follows at once need not be synced: recovery decides from the disk, never from a
    // mark alone.
    enum class Sync { now, not_needed };
    void mark(JournalMark mark, Sync sync = Sync::now);
    // Before the source's first copy; returns the index its marks name.
    std::size_t add_source(const JournalSource& source);
    void mark_source_done(std::size_t index);
    // A failed source whose copies were all taken away again: none of its names is the run's.
    void mark_source_removed(std::size_t index);
    // Before the merge target's save: the bytes it will write.
    void mark_lsdx_target(const ContentFingerprint& fingerprint);

    // The run has ended (done, or rolled back): the journal goes, and the root is synced unless
    // not needed (a removal lost to a power cut leaves a journal over a consistent project,
    // which recovery then closes without a change). Throws Error when it cannot be removed.
    void remove(Sync sync = Sync::now);
    // The same without the root's sync, which the caller makes (see commit_run).
    void remove_entry();

  private:
    void append(const std::string& records, Sync sync = Sync::now);
    // The "weg" records of those folders whose way is not recorded yet.
    std::string new_rename_ways(const std::vector<std::string>& folders);

    // The open folder of the run whose path is folder, none where the run holds none.
    const OpenFolder* open_folder_of(const std::string& folder) const;

    std::string root_;
    const RunFolders* run_folders_;
    OpenFolder own_root_;  // opened here for a run that holds no folders
    const OpenFolder& root_folder_;
    std::set<std::string> ways_recorded_;
    std::string path_;
    RecordFolders folders_;  // the run's; the point-cloud folder is the LSDX's
    FileDescriptor fd_;
    std::size_t sources_ = 0;
};

// True when the project root holds a journal (an interrupted run, or one running now). A link
// at its name is none: it was planted, and every run refuses it as such (own_file_link_in).
bool has_run_journal(const std::string& project_root);
// The same by its bare name in the root the caller holds open.
bool has_run_journal(const OpenFolder& root);

// The journal of the project, none when it has none, or only the empty placeholder of a
// journal whose creation stopped (nothing else was changed then). Throws Error when it cannot
// be read or is damaged (see parse_journal).
std::optional<RunJournal> read_run_journal(const std::string& project_root);

// Removes the empty placeholder a stopped journal creation left, if any. Throws Error.
void remove_unwritten_journal(const OpenFolder& root);

// Removes a journal found on disk once its run is recovered, and syncs the root. Throws Error.
void remove_run_journal(const std::string& project_root);

// Makes the renames in a folder durable before a stage is marked done.
void sync_folder_of(const std::string& path);

}  // namespace trelvane
