#include "journal/run_steps.h"

#include <cerrno>
#include <map>

#include "project/errors.h"
#include "project/no_replace_rename.h"
#include "project/paths.h"

namespace trelvane {

namespace {

FileStep::Kind recorded_kind(StepKind kind) {
    return kind == StepKind::remove ? FileStep::Kind::remove : FileStep::Kind::rename;
}

// Where each file the renames moved stands now, by its name before the first of them.
std::map<std::string, std::string> files_away(const StepList& renames) {
    std::map<std::string, std::string> origin_of;  // current path → path before the run
    for (const FileStep& step : renames.done()) {
        const auto earlier = origin_of.find(step.from);
        std::string origin = earlier != origin_of.end() ? earlier->second : step.from;
        if (earlier != origin_of.end()) {
            origin_of.erase(earlier);
        }
        origin_of.insert_or_assign(step.to, std::move(origin));
    }
    return origin_of;
}

// Tells the recorder how the step it was told of last went: failed, unless marked done.
class ToldStep {
  public:
    ToldStep(StepRecorder* recorder, const FileStep& step) : recorder_(recorder) {
        if (recorder_ != nullptr) {
            recorder_->intend(step);
        }
    }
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

std::string put_back_failure(std::string_view error, const StepList& renames) {
    std::string message = "Rückgängigmachen fehlgeschlagen: ";
    message += error;
    message += "\nDiese Dateien tragen noch nicht wieder ihre alten Namen (jetzt → ursprünglich):";
    for (const auto& [current, original] : files_away(renames)) {
        message += "\n  " + current + " → " + original;
    }
    return message;
}

}  // namespace

StepExecutor::StepExecutor(RecordFolders folders, RunLog* log, StepRecorder* recorder)
    : folders_(std::move(folders)),
      entries_(folders_),
      log_(log),
      recorder_(recorder),
      done_(recorder) {}

RunEntry StepExecutor::entry_of(const std::string& path) const {
    const std::string stored = entries_.entry(path);
    const std::optional<StoredName> split = split_stored_entry(stored);
    if (!split) {
        throw Error("Kein Eintrag in den Ordnern des Projekts: " + path);
    }
    return {split->folder, std::string(split->name)};
}

std::string StepExecutor::path_of(RecordFolder folder, std::string_view name) const {
    return join_path(folders_.path_of(folder), name);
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
            copy_file_to_temporary(step.source, path_of(step.folder, step.name),
                                   path_of(step.folder, step.to), progress);
            break;
        case StepKind::remove:
            remove(step);
            break;
    }
    changed_.add_folder(folders_.path_of(step.folder));
    logged(step.line);
}

void StepExecutor::rename(const RunStep& step) {
    const FileStep recorded{recorded_kind(step.kind), path_of(step.folder, step.name),
                            path_of(step.folder, step.to), step.label};
    ToldStep told(&done_, recorded);
    rename_no_replace(recorded.from, recorded.to);
    told.done();
}

void StepExecutor::remove(const RunStep& step) {
    const std::string path = path_of(step.folder, step.name);
    ToldStep told(recorder_, {FileStep::Kind::remove, path, {}, step.label});
    if (const int err = remove_file_or_errno(path); err != 0) {
        throw_file_error(step.label + " kann nicht entfernt werden", path, err);
    }
    told.done();
}

int StepExecutor::remove_quietly(RecordFolder folder, const std::string& name) noexcept {
    try {
        const int err = remove_file_or_errno(path_of(folder, name));
        if (err == 0) {
            changed_.add_folder(folders_.path_of(folder));
        }
        return err;
    } catch (...) {
        return ENOMEM;
    }
}

void StepExecutor::put_back() {
    while (!done_.empty()) {
        const FileStep& last = done_.done().back();
        const FileStep back{FileStep::Kind::undo, last.to, last.from, last.label};
        try {
            ToldStep told(&done_, back);
            rename_no_replace(back.from, back.to);
            told.done();
        } catch (const Error& error) {
            throw Error(put_back_failure(error.what(), done_));
        }
        changed_.add(back.to);
        logged(back.label + ": " + base_name(back.from) + " → " + base_name(back.to) +
               " (rückgängig)");
    }
}

void StepExecutor::logged(const std::string& line) const {
    if (log_ != nullptr && !line.empty()) {
        log_->info(line);
    }
}

void rename_in_two_phases(StepExecutor& steps, const std::vector<TwoPhaseRename>& renames,
                          std::string_view tag) {
    steps.reserve(2 * renames.size());
    for (const TwoPhaseRename& rename : renames) {
        if (!rename.from.empty()) {
            steps.carry_out({StepKind::rename_to_temporary,
                             rename.folder,
                             rename.from,
                             rename.temporary,
                             {},
                             rename.label,
                             rename.label + ": " + rename.from + " → temp" + std::string(tag)});
        }
    }
    for (const TwoPhaseRename& rename : renames) {
        steps.carry_out({StepKind::rename_to_final,
                         rename.folder,
                         rename.temporary,
                         rename.to,
                         {},
                         rename.label,
                         rename.label + ": temp → " + rename.to + std::string(tag)});
    }
}

}  // namespace trelvane
