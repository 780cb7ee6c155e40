/*
 * Turns step descriptions into renames, copies and removals inside the folders a run has opened.
 * StepExecutor::carry_out picks the operation by the step's kind, then notes the folder as changed
 * and logs the step. Renames are announced to the StepList behind done_, and put_back works back
 * through that same list after a failure. Noted folders are synced only when the caller asks for
 * it. rename_in_two_phases drives an executor over a whole list of files, holding the new names
 * share by share.
 */
#include "journal/run_steps.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/no_replace_rename.h"
#include "project/paths.h"

namespace trelvane {

namespace {

FileStep::Kind recorded_kind(StepKind kind) {
    return kind == StepKind::remove ? FileStep::Kind::remove : FileStep::Kind::rename;
}

// Tells the recorder how the step it was told of last went: failed, unless marked done.
class ToldStep {
  public:
    // If intend throws, the object was never constructed and its destructor does not run: the step
    // is not made and gets no result from here.
    ToldStep(StepRecorder* recorder, const FileStep& step) : recorder_(recorder) {
        if (recorder_ != nullptr) {
            recorder_->intend(step);
        }
    }
    // Runs on unwinding as well, so an exception between the intent and done() reports false
    // without a catch at the caller.
    ~ToldStep() {
        if (recorder_ != nullptr) {
            recorder_->result(done_);
        }
    }
    ToldStep(const ToldStep&) = delete;
    ToldStep& operator=(const ToldStep&) = delete;
    void done() { done_ = true; }

  private:
    StepRecorder* recorder_;
    bool done_ = false;
};

}  // namespace

RunStep rename_step(StepKind kind, RecordFolder folder, std::string name, std::string to,
                    std::string label, std::string line) {
    RunStep step;
    step.kind = kind;
    step.folder = folder;
    step.name = std::move(name);
    step.to = std::move(to);
    step.label = std::move(label);
    step.line = std::move(line);
    return step;
}

RunStep remove_step(RecordFolder folder, std::string name, std::string label, std::string line) {
    return rename_step(StepKind::remove, folder, std::move(name), {}, std::move(label),
                       std::move(line));
}

// The step keeps a pointer to source_folder, so that folder must outlive it. No line is passed, so
// carry_out logs nothing for a copy.
RunStep copy_step(RecordFolder folder, std::string temporary, std::string destination,
                  const OpenFolder& source_folder, std::string source, std::string label) {
    RunStep step = rename_step(StepKind::copy_to_temporary, folder, std::move(temporary),
                               std::move(destination), std::move(label));
    step.source_folder = &source_folder;
    step.source = std::move(source);
    return step;
}

// done_ refers to the executor's own list here, which passes each rename on to recorder. Removals
// go to recorder_ directly and so never enter the list that put_back empties.
StepExecutor::StepExecutor(RunFolders& folders, RunLog* log, StepRecorder* recorder)
    : folders_(folders), log_(log), recorder_(recorder), own_done_(recorder), done_(own_done_) {}

StepExecutor::StepExecutor(RunFolders& folders, RunLog* log, StepList& renames,
                           StepRecorder* recorder)
    : folders_(folders), log_(log), recorder_(recorder), done_(renames) {}

RunEntry StepExecutor::entry_of(const std::string& path) const {
    const FolderEntry entry = trelvane::entry_of(folders_, path);
    for (const RecordFolder folder :
         {RecordFolder::pointcloud, RecordFolder::previews, RecordFolder::root}) {
        // has comes first, so the preview folder is not asked for when the project has none. The
        // match is by address: entry.folder must point at one of the run's own OpenFolder objects.
        if (has(folder) && &folders_.folder(folder) == entry.folder) {
            return {folder, std::string(entry.name)};
        }
    }
    throw Error("Datei liegt in keinem Ordner des Projekts: " + path);
}

std::string StepExecutor::read_own_file(const std::string& path) const {
    const RunEntry entry = entry_of(path);
    return read_file_at(folders_.folder(entry.folder), entry.name);
}

std::vector<std::string> StepExecutor::list(RecordFolder folder) const {
    std::vector<std::string> names;
    if (const int err = list_folder_at_or_errno(folders_.folder(folder), names); err != 0) {
        throw_file_error("Ordner kann nicht gelesen werden", folder_path(folder), err);
    }
    return names;
}

bool StepExecutor::has(RecordFolder folder) const {
    switch (folder) {
        case RecordFolder::root:
            return folders_.root.valid();
        case RecordFolder::pointcloud:
            return folders_.pointcloud.valid();
        case RecordFolder::previews:
            return folders_.previews.has_value() && folders_.previews->valid();
    }
    return false;
}

std::string StepExecutor::folder_path(RecordFolder folder) const {
    return folders_.folder(folder).path();
}

void StepExecutor::make_previews() {
    if (has(RecordFolder::previews)) {
        return;
    }
    const std::string path = folders_.pointcloud.path_of(preview_folder_name);
    if (const int err = create_folder_at_or_errno(folders_.pointcloud, preview_folder_name);
        err != 0) {
        throw_file_error("Ordner kann nicht angelegt werden", path, err);
    }
    BeneathResult opened =
        open_beneath(folders_.pointcloud, preview_folder_name, LinksBeneath::refused);
    if (opened.err != 0) {
        throw_file_error("Ordner kann nicht geöffnet werden", path, opened.err);
    }
    opened.folder.set_path(path);
    // Stored only once opened, so has(previews) stays false if creating or opening throws.
    folders_.previews = std::move(opened.folder);
    // Its entry in the point-cloud folder is durable before a copy in it relies on it.
    changed_.insert(RecordFolder::pointcloud);
}

void StepExecutor::sync_changed_and_lsdx() const {
    sync_changed();
    // The LSDX folder is left out only when no separate target folder is set and sync_changed has
    // already covered the point-cloud folder. If just the previews changed, it is still synced
    // here.
    if (folders_.lsdx_target_folder || !changed_.contains(RecordFolder::pointcloud)) {
        sync_folder(folders_.lsdx_folder());
    }
}

// changed_ is a set, so ten steps in one folder cost one sync. It is not emptied, so a later call
// syncs the same folders again.
void StepExecutor::sync_changed() const {
    for (const RecordFolder folder : changed_) {
        sync_folder(folders_.folder(folder));
    }
}

std::string StepExecutor::path_of(RecordFolder folder, std::string_view name) const {
    return folders_.folder(folder).path_of(name);
}

void StepExecutor::carry_out(const RunStep& step, const CopyProgress& progress) {
    switch (step.kind) {
        case StepKind::rename_to_temporary:
        case StepKind::rename_to_final:
        case StepKind::promote_copy:
        case StepKind::move_aside:
            rename(step);
            break;
        case StepKind::copy_to_temporary:
            copy(step, progress);
            break;
        case StepKind::remove:
            remove(step);
            break;
    }
    changed_.insert(step.folder);
    logged(step.line);
}

void StepExecutor::rename(const RunStep& step) {
    const FileStep recorded{recorded_kind(step.kind), path_of(step.folder, step.name),
                            path_of(step.folder, step.to), step.label};
    const OpenFolder& folder = folders_.folder(step.folder);
    ToldStep told(&done_, recorded);
    // A held new name is already occupied by its placeholder, so the rename that refuses to
    // replace would fail on it; held_ goes over it instead.
    if (held_) {
        held_->rename(folder, step.name, folder, step.to);
    } else {
        rename_no_replace_at(folder, step.name, folder, step.to);
    }
    told.done();
}

// Tells no recorder, so put_back does not take the copy away. step.name is the file written, while
// step.to is only handed on as the path of its later name. source_folder must not be null.
void StepExecutor::copy(const RunStep& step, const CopyProgress& progress) {
    copy_file_to_temporary_at(*step.source_folder, step.source, folders_.folder(step.folder),
                              step.name, path_of(step.folder, step.to), progress);
}

void StepExecutor::remove(const RunStep& step) {
    const std::string path = path_of(step.folder, step.name);
    // Told to recorder_ and not to done_: a deleted file cannot be renamed back, so put_back must
    // not find it in its list.
    ToldStep told(recorder_, {FileStep::Kind::remove, path, {}, step.label});
    if (const int err = remove_at_or_errno(folders_.folder(step.folder), step.name); err != 0) {
        throw_file_error(step.label + " kann nicht entfernt werden", path, err);
    }
    told.done();
}

int StepExecutor::remove_quietly(RecordFolder folder, const std::string& name) noexcept {
    try {
        const int err = remove_at_or_errno(folders_.folder(folder), name);
        if (err == 0) {
            changed_.insert(folder);
        }
        return err;
    } catch (...) {
        return ENOMEM;
    }
}

// Undoes a → t, t → b as b → t, then t → a. Placeholders must be released before, because these
// renames never replace and one still standing under an old name would block the way back.
void StepExecutor::put_back() {
    while (!done_.empty()) {
        const FileStep& last = done_.done().back();
        // Holds copies of the last step's strings, because told removes that step from done_ at
        // the end of the try block; this removal is also what moves the loop on.
        const FileStep back{FileStep::Kind::undo, last.to, last.from, last.label};
        try {
            const RunEntry from = entry_of(back.from);
            const RunEntry to = entry_of(back.to);
            ToldStep told(&done_, back);
            rename_no_replace_at(folders_.folder(from.folder), from.name,
                                 folders_.folder(to.folder), to.name);
            told.done();
            changed_.insert(to.folder);
            logged(back.label + ": " + from.name + " → " + to.name + " (rückgängig)");
        } catch (const Error& error) {
            throw Error(put_back_failure_message(error.what(), done_));
        }
    }
}

void StepExecutor::hold_names(const std::vector<RunEntry>& new_names) {
    held_.reset();
    std::vector<FolderName> names;
    names.reserve(new_names.size());
    for (const RunEntry& entry : new_names) {
        names.push_back({&folders_.folder(entry.folder), entry.name});
    }
    held_.emplace(names);
}

void StepExecutor::logged(const std::string& line) const {
    if (log_ != nullptr && !line.empty()) {
        log_->info(line);
    }
}

namespace {

// The names of a phase are taken ahead a share at a time. A FUSE driver lets the kernel keep
// the names it answered for about a second only; renamed while the kernel still knows both
// names, a file is not looked up at the driver again. Over a few hundred names the folder's
// sync stays a small part of the share.
constexpr std::size_t held_at_once = 250;

// The names the renames take in the phase: their temporary names where temporaries (for the
// files not there yet), else their final names.
std::vector<RunEntry> new_names_of(std::span<const TwoPhaseRename> renames, bool temporaries) {
    std::vector<RunEntry> names;
    names.reserve(renames.size());
    for (const TwoPhaseRename& rename : renames) {
        // A file already under its temporary name is left out in the first phase; a placeholder
        // for that name would meet the file itself.
        if (!temporaries || !rename.from.empty()) {
            names.push_back({rename.folder, temporaries ? rename.temporary : rename.to});
        }
    }
    return names;
}

// Each share of the renames with its new names held: renaming to its temporary name where
// temporaries, else to its final name.
void rename_phase(StepExecutor& steps, const std::vector<TwoPhaseRename>& renames, bool temporaries,
                  std::string_view tag) {
    for (std::size_t first = 0; first < renames.size(); first += held_at_once) {
        // 600 renames give shares of 250, 250 and 100, the minimum cutting the last one short.
        const std::span<const TwoPhaseRename> share =
            std::span(renames).subspan(first, std::min(held_at_once, renames.size() - first));
        // Lives for one share, so leftover placeholders are gone before the next share takes its
        // names, and also when a rename throws.
        const HeldStepNames held(steps, new_names_of(share, temporaries));
        for (const TwoPhaseRename& rename : share) {
            if (temporaries && !rename.from.empty()) {
                steps.carry_out(
                    rename_step(StepKind::rename_to_temporary, rename.folder, rename.from,
                                rename.temporary, rename.label,
                                rename.label + ": " + rename.from + " → temp" + std::string(tag)));
            } else if (!temporaries) {
                steps.carry_out(rename_step(
                    StepKind::rename_to_final, rename.folder, rename.temporary, rename.to,
                    rename.label, rename.label + ": temp → " + rename.to + std::string(tag)));
            }
        }
    }
}

}  // namespace

void rename_in_two_phases(StepExecutor& steps, const std::vector<TwoPhaseRename>& renames,
                          std::string_view tag) {
    // An upper bound, as an entry with an empty from takes one step instead of two: three renames,
    // one of them such, reserve 6 and make 5.
    steps.reserve(2 * renames.size());
    // This phase has to finish for the whole list first. To swap a and b, a → t1 and b → t2 free
    // both names before t1 → b and t2 → a take them.
    rename_phase(steps, renames, true, tag);
    rename_phase(steps, renames, false, tag);
}

}  // namespace trelvane
