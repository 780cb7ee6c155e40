#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/project_record.h"
#include "screens/background_run.h"
#include "screens/dialogs.h"
#include "screens/input_lock.h"
#include "screens/screen_frame.h"
#include "screens/screen_services.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace trelvane {

// The merger screen: a target project, one source or a folder of sources, a preview and the
// merge run. Analysis, search, preview text and run come from the core; this class draws what
// they report and asks the questions.
struct MergeByteProgress;

// What a source search found, handed from the worker to the screen.
struct FoundSources {
    SourceSearch search;
    std::vector<ProjectRecord> records;
};

class ProjectMerger : public QWidget {
    Q_OBJECT

  public:
    ProjectMerger(QWidget* window, ReturnAction return_callback, const ScreenServices& services,
                  QWidget* parent = nullptr);

    bool processing() const { return processing_; }
    // A run, an analysis or a search is under way on the worker thread.
    bool busy() const { return run_.running(); }
    // Marks a run; the shell's tests set it to check that the way back waits.
    void set_processing(bool processing) { processing_ = processing; }

    void go_back();

    // Test seam: called on the run's thread at every step boundary of the runs started after.
    void set_step_hook(std::function<void()> hook) { run_.set_step_hook(std::move(hook)); }

  private:
    void setup_ui();
    QGroupBox* build_target_group();
    QGroupBox* build_mode_group();
    QGroupBox* build_source_group();
    QGroupBox* build_list_group();
    QGroupBox* build_preview_group();
    QGroupBox* build_progress_group();
    void add_button_row(QVBoxLayout* frame);

    void select_target();
    void analyze_target();
    // After any interrupted run of the target was settled.
    void start_target_analysis(const std::string& entry);
    void on_mode_change(MergeMode mode);
    void select_source();
    void scan_source();
    void show_preview();
    void execute_merge();
    void show_target(const TargetAnalysis& analysis);
    void show_sources(FoundSources& found);
    void lock_for_work();
    void end_work();
    void stop_run();
    void end_run();

    void update_buttons();
    void set_buttons_enabled(bool enabled);
    void clear_sources();
    void add_source(ProjectRecord record);
    void update_project_status(int row, const QString& text);
    void append_preview(const QString& text);
    void set_progress(double percent, const QString& label);
    RunObserver run_observer(const std::shared_ptr<MergeByteProgress>& bytes);
    void show_run_end(const MergeRunResult& result);

    QWidget* window_;
    ReturnAction return_callback_;
    Dialogs& dialogs_;

    MergeMode merge_mode_ = MergeMode::single;
    std::optional<ProjectRecord> target_project_;
    std::vector<ProjectRecord> source_projects_;  // row i shows record i
    bool processing_ = false;

    QLineEdit* target_dir_edit_ = nullptr;
    QLabel* target_info_label_ = nullptr;
    QRadioButton* single_radio_ = nullptr;
    QRadioButton* batch_radio_ = nullptr;
    QLineEdit* source_dir_edit_ = nullptr;
    QLabel* source_info_label_ = nullptr;
    QTreeWidget* source_list_ = nullptr;
    QPlainTextEdit* preview_text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QPushButton* merge_btn_ = nullptr;
    QPushButton* preview_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;

    InputLock input_lock_;
    // Last, so that a run still going ends before the widgets it reports to.
    BackgroundRun run_{this};
};

// Parts of the progress bar's range per percent: the run reports fractions of a percent.
inline constexpr int progress_steps_per_percent = 100;

}  // namespace trelvane
