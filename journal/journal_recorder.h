#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/step_recorder.h"

namespace trelvane {

// The on-disk side of a run's step recording. The whole plan is written (and synced) when the
// recorder is made, before the first step; afterwards only the stage marks are written, never a
// record per file. Every step is checked against the plan, so that nothing is moved that
// recovery would not know: an unknown step throws and is not made.
class JournalRecorder final : public StepRecorder {
  public:
    // Throws JournalExistsError or Error, like JournalWriter. Every call is passed on to also,
    // when given.
    JournalRecorder(const std::string& project_root, JournalPlan plan,
                    StepRecorder* also = nullptr);

    void reserve(std::size_t steps) override;
    void intend(const FileStep& step) override;
    void result(bool succeeded) noexcept override;

    // The run has ended. The renames must be durable before the journal goes: the folders of
    // the renamed files are synced, except synced_folder, which the LSDX save synced already.
    // Then the marks "renames done" and "LSDX saved" go in, each after its stage is durable.
    void end_after_save(const std::string& synced_folder);
    void end_after_rollback();

    const std::string& path() const { return writer_.path(); }
    const JournalPlan& plan() const { return plan_; }

  private:
    void sync_folders_except(const std::string& synced_folder) const;
    bool is_planned(const FileStep& step);

    JournalWriter writer_;
    JournalPlan plan_;
    std::size_t next_ = 0;  // the plan index after the rename of the step checked last
    StepRecorder* also_;
};

}  // namespace trelvane
