#include "journal/journal_file.h"

#include <cerrno>

#include "journal/journal_read.h"
#include "journal/record_entries.h"
#include "project/file_io.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/paths.h"
#include "project/rename_way.h"
#include "project/temporary_names.h"

namespace trelvane {

namespace {

constexpr const char* write_failure = "Laufjournal kann nicht geschrieben werden";
constexpr const char* remove_failure = "Laufjournal kann nicht entfernt werden";

void unlink_and_sync(const OpenFolder& root, const std::string& path, bool sync) {
    if (const int err = remove_at_or_errno(root, journal_file_name); err != 0) {
        throw_file_error(remove_failure, path, err);
    }
    if (!sync) {
        return;
    }
    if (const int err = sync_folder_or_errno(root); err != 0) {
        throw_file_error(remove_failure, path, err);
    }
}

void unlink_and_sync(const std::string& path, bool sync = true) {
    if (const int err = remove_file_or_errno(path); err != 0) {
        throw_file_error(remove_failure, path, err);
    }
    if (!sync) {
        return;
    }
    if (const int err = sync_folder_entries_or_errno(parent_folder(path)); err != 0) {
        throw_file_error(remove_failure, path, err);
    }
}

// The plan in a temporary file of the root, its writeback started; removed again unless kept.
class PlanFile {
  public:
    PlanFile(const OpenFolder& root, const std::string& text, const std::string& journal)
        : root_(root), name_(plan_temp_template(journal_file_name)) {
        // Not O_APPEND, which some share clients refuse: only this descriptor ever writes the
        // journal, so its offset stays at the end.
        if (const int err = create_temporary_at_or_errno(root_, name_, fd_); err != 0) {
            throw_file_error(write_failure, journal, err);
        }
        if (const int err = write_all(fd_.get(), text); err != 0) {
            discard();
            throw_file_error(write_failure, journal, err);
        }
        start_writeback(fd_.get());
    }
    ~PlanFile() {
        if (!kept_) {
            discard();
        }
    }
    PlanFile(const PlanFile&) = delete;
    PlanFile& operator=(const PlanFile&) = delete;

    const std::string& name() const { return name_; }
    // Throws Error naming the journal; the file is removed again. Closed once synced: SMB
    // clients refuse to rename an open file (EBUSY).
    void sync(const std::string& journal) {
        if (const int err = sync_descriptor_or_errno(fd_.get(), journal); err != 0) {
            discard();
            throw_file_error(write_failure, journal, err);
        }
        fd_.reset();
    }
    // Once renamed into place the file is the journal. It is opened again under its name for
    // the appends: a FUSE driver may tie an open file to the folder entry it was opened by, and
    // fusefat then writes the size of later appends into an entry that is no longer the
    // journal's. The end is where the plan stops; every append writes there.
    FileDescriptor keep(const std::string& journal) {
        kept_ = true;
        FileDescriptor reopened;
        int err = open_writing_at_or_errno(root_, journal_file_name, reopened);
        if (err == 0) {
            err = seek_to_end_or_errno(reopened.get());
        }
        if (err != 0) {
            throw_file_error(write_failure, journal, err);
        }
        return reopened;
    }

  private:
    void discard() {
        fd_.reset();
        discard_at(root_, name_);
    }

    const OpenFolder& root_;
    std::string name_;
    FileDescriptor fd_;
    bool kept_ = false;
};

}  // namespace

std::string journal_path(const std::string& project_root) {
    return join_path(project_root, journal_file_name);
}

std::string journal_exists_message(const std::string& path) {
    return "Im Projekt liegt das Journal eines unterbrochenen Laufs: " + path +
           "\nNichts wurde geändert. Stellen Sie den Lauf zuerst wieder her (Zurückrollen oder "
           "Abschließen), zum Beispiel mit \"trelvane-cli recover\".";
}

JournalExistsError::JournalExistsError(const std::string& journal_path)
    : Error(journal_exists_message(journal_path)) {}

const OpenFolder* JournalWriter::open_folder_of(const std::string& folder) const {
    if (folder == root_folder_.path()) {
        return &root_folder_;
    }
    if (run_folders_ == nullptr) {
        return nullptr;
    }
    for (const OpenFolder* open :
         {&run_folders_->pointcloud, run_folders_->previews ? &*run_folders_->previews : nullptr}) {
        if (open != nullptr && open->path() == folder) {
            return open;
        }
    }
    return nullptr;
}

JournalWriter::JournalWriter(std::string project_root, const JournalPlan& plan,
                             const std::vector<std::string>& durable_with_plan,
                             const RunFolders* run_folders)
    : root_(std::move(project_root)),
      run_folders_(run_folders),
      own_root_(run_folders != nullptr ? OpenFolder() : open_folder(root_, LastLink::follow)),
      root_folder_(run_folders != nullptr ? run_folders->root : own_root_),
      path_(journal_path(root_)),
      folders_{root_, lsdx_folder(plan.lsdx_path)} {
    std::vector<std::string> folders{root_, parent_folder(plan.lsdx_path)};
    for (const JournalRename& rename : plan.renames) {
        folders.push_back(parent_folder(rename.old_path));
    }
    for (const JournalRemoval& removal : plan.removals) {
        folders.push_back(parent_folder(removal.path));
    }
    PlanFile file(root_folder_, format_journal_plan(plan, root_) + new_rename_ways(folders), path_);
    // Their writeback was started before the plan's, so the syncs share one commit. The journal
    // names them: their folder entries must be durable before it is.
    ChangedFolders backup_folders;
    for (const std::string& other : durable_with_plan) {
        if (const std::optional<FolderEntry> entry =
                run_folders_ != nullptr ? locate(*run_folders_, other) : std::nullopt) {
            sync_file_at(*entry->folder, entry->name);
            backup_folders.add_open(*entry->folder);
        } else {
            sync_file(other);
            backup_folders.add(other);
        }
    }
    file.sync(path_);
    backup_folders.sync();
    try {
        // Never over an existing journal: that run must be recovered first.
        rename_no_replace_at(root_folder_, file.name(), root_folder_, journal_file_name);
    } catch (const Error&) {
        if (is_link_at(root_folder_, journal_file_name)) {
            throw Error(own_file_link_message(path_));
        }
        if (status_at(root_folder_, journal_file_name)) {
            throw JournalExistsError(path_);
        }
        throw;
    }
    fd_ = file.keep(path_);
    if (const int err = sync_folder_or_errno(root_folder_); err != 0) {
        throw_file_error(write_failure, path_, err);
    }
}

void JournalWriter::append(const std::string& records, Sync sync) {
    if (!fd_.valid()) {
        throw Error("Laufjournal ist bereits entfernt: " + path_);
    }
    int err = write_all(fd_.get(), records);
    if (err == 0 && sync == Sync::now) {
        err = sync_descriptor_or_errno(fd_.get(), path_, SyncExtent::data);
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
}

void JournalWriter::mark(JournalMark mark, Sync sync) {
    append(format_journal_mark(mark), sync);
}

std::string JournalWriter::new_rename_ways(const std::vector<std::string>& folders) {
    std::vector<JournalRenameWay> ways;
    for (const std::string& folder : folders) {
        if (ways_recorded_.count(folder) != 0) {
            continue;
        }
        // A folder made later in the run (a merge's Previews) is probed by its first rename;
        // recovery then probes it again, on the same disk.
        const OpenFolder* open = open_folder_of(folder);
        if (const std::optional<RenameWay> way =
                open != nullptr ? find_rename_way_at(*open) : find_rename_way(folder)) {
            ways_recorded_.insert(folder);
            ways.push_back({folder, *way});
        }
    }
    return format_journal_rename_ways(ways, folders_);
}

std::size_t JournalWriter::add_source(const JournalSource& source) {
    std::vector<std::string> folders;
    for (const JournalCopy& copy : source.copies) {
        folders.push_back(parent_folder(copy.destination));
    }
    append(new_rename_ways(folders) + format_journal_source(sources_, source, folders_));
    return sources_++;
}

void JournalWriter::mark_source_done(std::size_t index) {
    append(format_journal_source_done(index));
}

void JournalWriter::mark_source_removed(std::size_t index) {
    append(format_journal_source_removed(index));
}

void JournalWriter::mark_lsdx_target(const ContentFingerprint& fingerprint) {
    append(format_journal_lsdx_target(fingerprint));
}

void JournalWriter::remove(Sync sync) {
    fd_.reset();
    unlink_and_sync(root_folder_, path_, sync == Sync::now);
}

void JournalWriter::remove_entry() {
    remove(Sync::not_needed);
}

bool has_run_journal(const std::string& project_root) {
    OpenFolder root;
    if (open_folder_or_errno(project_root, LastLink::follow, root) != 0) {
        return false;  // no root holds no journal; the run fails opening it itself
    }
    return has_run_journal(root);
}

bool has_run_journal(const OpenFolder& root) {
    FileStatus status;
    const int err = status_at_or_errno(root, journal_file_name, status);
    if (err == ENOENT || err == ENOTDIR) {
        return false;
    }
    // An entry that cannot be examined is kept from every run like a journal.
    return err != 0 || !status.symbolic_link;
}

std::optional<RunJournal> read_run_journal(const std::string& project_root) {
    const std::optional<OpenFolder> root = open_folder_if_present(project_root, LastLink::follow);
    return root ? read_run_journal_at(*root) : std::nullopt;
}

void remove_unwritten_journal(const OpenFolder& root) {
    const std::optional<FileStatus> journal = status_at(root, journal_file_name);
    if (journal && journal->identity.regular && journal->identity.size == 0) {
        unlink_and_sync(root, root.path_of(journal_file_name), true);
    }
}

void remove_run_journal(const std::string& project_root) {
    unlink_and_sync(journal_path(project_root));
}

void sync_folder_of(const std::string& path) {
    sync_folder_entries(parent_folder(path));
}

}  // namespace trelvane
