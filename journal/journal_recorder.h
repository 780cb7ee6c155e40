#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/step_recorder.h"
#include "project/file_io.h"

namespace trelvane {

// The on-disk side of a run's step recording. The whole plan is written (and synced) when the
// recorder is made, before the first step; afterwards only the stage marks are written, never a
// record per file. Every step is checked against the plan, so that nothing is moved that
// recovery would not know: an unknown step throws and is not made.
class JournalRecorder final : public StepRecorder {
  public:
    // Throws JournalExistsError or Error, like JournalWriter. Every call is passed on to also,
    // when given.
    // The files of durable_with_plan are synced with the plan (see JournalWriter). With the
    // run's folders, the journal and the syncs go through their descriptors.
    JournalRecorder(const std::string& project_root, JournalPlan plan, StepRecorder* also = nullptr,
                    const std::vector<std::string>& durable_with_plan = {},
                    const RunFolders* folders = nullptr);

    void reserve(std::size_t steps) override;
    void intend(const FileStep& step) override;
    void result(bool succeeded) noexcept override;

    // The run was rolled back: the folders of its renames are synced, then the journal goes.
    // A run that saved commits through commit_run instead.
    void end_after_rollback();

    // The folders of the plan's renames, for the run's commit.
    void add_renamed_folders(ChangedFolders& folders) const;
    JournalWriter& writer() { return writer_; }

    const std::string& path() const { return writer_.path(); }
    const JournalPlan& plan() const { return plan_; }

  private:
    bool is_planned(const FileStep& step);

    JournalWriter writer_;
    JournalPlan plan_;
    std::size_t next_ = 0;  // the plan index after the rename of the step checked last
    StepRecorder* also_;
    const RunFolders* folders_;
};

}  // namespace trelvane
