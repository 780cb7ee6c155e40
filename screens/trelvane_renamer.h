#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "recovery/undo_run.h"
#include "rename/single_project.h"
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

namespace trelvane {

// The single-project screen: analyses one project, shows the planned changes and carries them
// out after a confirmation. Analysis, plan, texts and execution come from the core; this class
// only draws them and asks the questions.
class TrelvaneRenamer : public QWidget {
    Q_OBJECT

  public:
    TrelvaneRenamer(QWidget* window, ReturnAction return_callback, const ScreenServices& services,
                    QWidget* parent = nullptr);

    // An analysis, an execution or an undo is under way on the worker thread.
    bool processing() const { return run_.running(); }
    // Test seam: called on the run's thread at every step boundary of the runs started after.
    void set_step_hook(std::function<void()> hook) { run_.set_step_hook(std::move(hook)); }

  private:
    // What the worker hands back besides the core's results: whether the project's last
    // finished run can be undone now, read there so that the window never waits on the disk.
    struct AnalysedProject {
        SingleProjectAnalysis analysis;
        bool can_undo = false;
    };
    struct EndedUndo {
        UndoResult result;
        bool can_undo = false;
    };

    void setup_ui();
    QGroupBox* build_directory_group();
    QGroupBox* build_info_group();
    QGroupBox* build_cleanup_group();
    QGroupBox* build_preview_group();
    void add_status_row(QVBoxLayout* frame);
    void add_button_row(QVBoxLayout* frame);

    void select_directory();
    void analyze_project();
    // After any interrupted run was settled.
    void start_analysis(const std::string& root_dir);
    void execute_changes();
    void stop_run();
    void undo_changes();
    // Shows the examined undo and, on "Ja", starts it.
    void ask_and_undo(const UndoExamination& examination);
    void refresh_undo_button(const std::string& root_dir, bool can_undo);
    void reload_cleanup_config();
    void go_back();

    void show_analysis(const SingleProjectAnalysis& analysis);
    void show_execution(const ProjectRenameResult& result);
    // The end of an undo, on the interface thread; done_text is the box for a finished one.
    void show_undo(const EndedUndo& ended, const QString& done_text);
    void update_status(const QString& text);
    void start_progress();
    void stop_progress();
    QString cleanup_label_text() const;

    QWidget* window_;
    ReturnAction return_callback_;
    Dialogs& dialogs_;
    std::string program_folder_;
    std::ostream& console_;

    // The latest analysis that passed the folder check: its plan and its project log belong
    // together, so the execution always writes to the log of the analysis that made the plan.
    SingleProjectAnalysis analysis_;
    std::vector<std::string> cleanup_strings_;

    QLineEdit* root_dir_edit_ = nullptr;
    QLabel* info_label_ = nullptr;
    QLabel* cleanup_label_ = nullptr;
    QPlainTextEdit* preview_text_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* execute_btn_ = nullptr;
    QPushButton* undo_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    std::string undo_root_;  // the analysed project whose last finished run the button undoes

    InputLock input_lock_;
    // Last, so that a run still going ends before the widgets and the log it uses.
    BackgroundRun run_{this};
};

}  // namespace trelvane
