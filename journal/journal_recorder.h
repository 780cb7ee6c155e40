#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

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
    JournalRecorder(const std::string& project_root, const JournalPlan& plan,
                    StepRecorder* also = nullptr);

    void reserve(std::size_t steps) override;
    void intend(const FileStep& step) override;
    void result(bool succeeded) noexcept override;

    // Syncs the folders of the renamed files, then appends the mark.
    void mark_renames_done();
    void mark_lsdx_saved();
    // The run has ended, done or rolled back.
    void remove() { writer_.remove(); }

    const std::string& path() const { return writer_.path(); }

  private:
    JournalWriter writer_;
    std::vector<JournalRename> renames_;
    std::unordered_map<std::string_view, std::size_t> by_name_;  // any of the three names
    StepRecorder* also_;
};

}  // namespace trelvane
