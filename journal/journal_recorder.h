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
    // The files of durable_with_plan are synced with the plan (see JournalWriter).
    JournalRecorder(const std::string& project_root, JournalPlan plan, StepRecorder* also = nullptr,
                    const std::vector<std::string>& durable_with_plan = {});

    void reserve(std::size_t steps) override;
    void intend(const FileStep& step) override;
    void result(bool succeeded) noexcept override;

    // The run has ended. Its changes must be durable before the journal goes: the folders of
    // the renamed files and changed_folders (those of the files the run saved, whose new names
    // are not yet synced) are synced, each once. Then the marks "renames done" and "LSDX saved"
    // go in, and the journal is removed without a sync of its own: a removal lost to a power
    // cut leaves a journal over a consistent project.
    void end_after_save(const std::vector<std::string>& changed_folders);
    void end_after_rollback();

    // The folders of the plan's renames, for the run's commit.
    void add_renamed_folders(ChangedFolders& folders) const;
    JournalWriter& writer() { return writer_; }

    const std::string& path() const { return writer_.path(); }
    const JournalPlan& plan() const { return plan_; }

  private:
    void sync_folders(const std::vector<std::string>& changed_folders) const;
    bool is_planned(const FileStep& step);

    JournalWriter writer_;
    JournalPlan plan_;
    std::size_t next_ = 0;  // the plan index after the rename of the step checked last
    StepRecorder* also_;
};

}  // namespace trelvane
