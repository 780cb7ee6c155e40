#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/record_names.h"
#include "journal/step_list.h"
#include "journal/step_recorder.h"
#include "project/file_io.h"
#include "project/held_names.h"
#include "project/open_folder.h"
#include "project/run_folders.h"
#include "project/run_log.h"

namespace trelvane {

// The kinds of change a run makes to a file of its project. Each names one of the project's
// folders and bare names in it, so a step cannot reach anything outside the project.
enum class StepKind {
    rename_to_temporary,  // name → to, a temporary name of the run, never replacing
    rename_to_final,      // a temporary name → to, the file's final name, never replacing
    copy_to_temporary,    // source → name (a copy's temporary name); to is the name it will take
    promote_copy,         // a synced copy's temporary name → to, its own name, never replacing
    move_aside,           // a file the run takes away → to, its temporary name, until the commit
    remove,               // name deleted; one that is gone counts as removed
};

// A file of the project: one of its folders and a bare name in it.
struct RunEntry {
    RecordFolder folder = RecordFolder::root;
    std::string name;
};

struct RunStep {
    StepKind kind = StepKind::rename_to_temporary;
    RecordFolder folder = RecordFolder::root;
    std::string name;
    std::string to;
    // copy_to_temporary: the file copied, a bare name in a folder of another project, opened by
    // that project's run; a link there fails the copy.
    const OpenFolder* source_folder = nullptr;
    std::string source;
    std::string label;  // the kind of file as logs and recorders name it: "LSD", "PNG", "Kopie"
    std::string line;   // logged at INFO once the step is made; empty: nothing logged
};

// A rename of one of the renaming kinds (all but copy_to_temporary and remove).
RunStep rename_step(StepKind kind, RecordFolder folder, std::string name, std::string to,
                    std::string label, std::string line = {});
RunStep remove_step(RecordFolder folder, std::string name, std::string label,
                    std::string line = {});
RunStep copy_step(RecordFolder folder, std::string temporary, std::string destination,
                  const OpenFolder& source_folder, std::string source, std::string label);

// The one place where a run's step becomes a change on disk: through the folders the run opened,
// by bare names, so a folder swapped for a link since cannot steer a step out of the project.
// It keeps the renames it made, so that they can be put back, tells every rename and removal
// to the recorder before and after it is made, and collects the folders it changed for the
// run's sync.
class StepExecutor {
  public:
    StepExecutor(RunFolders& folders, RunLog* log, StepRecorder* recorder = nullptr);
    // The renames go into the caller's list (which passes each on to its own recorder), so that
    // the caller can tell what stands displaced after a failed put_back; removals are told to
    // recorder, which should be the list's.
    StepExecutor(RunFolders& folders, RunLog* log, StepList& renames, StepRecorder* recorder);
    StepExecutor(const StepExecutor&) = delete;
    StepExecutor& operator=(const StepExecutor&) = delete;

    // Throws Error naming the file; a failed step changed nothing. A copy hands its progress on
    // and ends early with what the progress callback throws.
    void carry_out(const RunStep& step, const CopyProgress& progress = {});
    // remove for a cleaning-up path: returns 0 or the errno, logs nothing and throws nothing.
    int remove_quietly(RecordFolder folder, const std::string& name) noexcept;

    // Every rename made so far back under its name before, last first. Throws Error naming the
    // failure and every file still away from its name.
    void put_back();
    // Room for that many renames, before the first, so that keeping them never fails.
    void reserve(std::size_t steps) { done_.reserve(steps); }

    // The new names of the renames to come (one phase) taken ahead as HeldNames, in place of
    // those held before; the renames to them then go over their placeholders.
    void hold_names(const std::vector<RunEntry>& new_names);
    // Removes the placeholders no rename went over.
    void release_names() noexcept { held_.reset(); }

    // Syncs each folder a step changed. Throws Error naming the first that fails.
    void sync_changed() const;
    // The same, and the folder the LSDX was saved in, each once.
    void sync_changed_and_lsdx() const;

    // The preview folder, made where the project has none yet (a merge's first preview copy)
    // and opened beneath the point-cloud folder, never through a link. Throws Error naming it.
    void make_previews();
    bool has(RecordFolder folder) const;
    // The folder's path as the run spells it, for messages and the folder searches.
    std::string folder_path(RecordFolder folder) const;
    std::string path_of(RecordFolder folder, std::string_view name) const;
    std::string path_of(const RunEntry& entry) const { return path_of(entry.folder, entry.name); }
    // The entry of a path a record read back names, which the record check has confined to
    // the folders. Throws Error naming the path for anything else.
    RunEntry entry_of(const std::string& path) const;
    // One of the tool's own files a record names (a backup), read by its bare name in its
    // opened folder, never through a link. Throws Error naming it.
    std::string read_own_file(const std::string& path) const;
    // The names in one of the opened folders. Throws Error naming it.
    std::vector<std::string> list(RecordFolder folder) const;
    const RunFolders& folders() const { return folders_; }

  private:
    void rename(const RunStep& step);
    void copy(const RunStep& step, const CopyProgress& progress);
    void remove(const RunStep& step);
    void logged(const std::string& line) const;

    RunFolders& folders_;
    RunLog* log_;
    StepRecorder* recorder_;
    StepList own_done_;
    StepList& done_;
    std::set<RecordFolder> changed_;
    std::optional<HeldNames> held_;
};

}  // namespace trelvane

namespace trelvane {

// The new names of the renames to come held (StepExecutor::hold_names) while it lives; the
// placeholders no rename went over go with it, however the renames end.
class HeldStepNames {
  public:
    HeldStepNames(StepExecutor& steps, const std::vector<RunEntry>& new_names) : steps_(steps) {
        steps_.hold_names(new_names);
    }
    ~HeldStepNames() { steps_.release_names(); }
    HeldStepNames(const HeldStepNames&) = delete;
    HeldStepNames& operator=(const HeldStepNames&) = delete;

  private:
    StepExecutor& steps_;
};

// One file renamed in two phases: to its temporary name, then, once every file of the list is
// there, to its final name. from empty: the file stands under its temporary name already.
struct TwoPhaseRename {
    RecordFolder folder = RecordFolder::root;
    std::string from;
    std::string temporary;
    std::string to;
    std::string label;
};

// The list through the executor, so no file ever needs a name that another one still holds.
// Logged "{label}: {from} → temp{tag}", then "{label}: temp → {to}{tag}". Throws Error at the
// first failing rename; what was renamed stays in the executor's renames for put_back.
void rename_in_two_phases(StepExecutor& steps, const std::vector<TwoPhaseRename>& renames,
                          std::string_view tag = {});

}  // namespace trelvane
