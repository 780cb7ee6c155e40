#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "project/project_record.h"
#include "rename/batch_run.h"
#include "rename/batch_search.h"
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
class QTreeWidget;
class QVBoxLayout;

namespace trelvane {

// The batch renamer screen: searches a main folder for projects and renames all of them in one
// run. Search, run, texts and lines come from the core; this class only draws what the run
// reports and asks the questions.
class BatchRenamer : public QWidget {
    Q_OBJECT

  public:
    BatchRenamer(QWidget* window, ReturnAction return_callback, const ScreenServices& services,
                 QWidget* parent = nullptr);

    bool processing() const { return processing_; }
    // A run or a search is under way on the worker thread.
    bool busy() const { return run_.running(); }
    // Marks a run; tests set it to check that the way back waits.
    void set_processing(bool processing) { processing_ = processing; }

    void go_back();

    // Test seam: called on the run's thread at every step boundary of the runs started after.
    void set_step_hook(std::function<void()> hook) { run_.set_step_hook(std::move(hook)); }

  private:
    void setup_ui();
    QGroupBox* build_folder_group();
    QGroupBox* build_project_group();
    QGroupBox* build_progress_group();
    QGroupBox* build_log_group();
    void add_button_row(QVBoxLayout* frame);

    void select_directory();
    void scan_for_projects();
    void process_all();
    void stop_run();
    void end_run();
    RunObserver run_observer();
    void update_project_status(std::size_t position, RecordStatus status);

    void show_search(const BatchSearch& search);
    void show_projects(const std::vector<ProjectRecord>& projects);
    // Adds the search's lines of entries it left out to the log view; the run logs them again.
    void show_skipped_entries(const std::vector<std::string>& skipped);
    // Asks for every project found with the journal of an interrupted run, in list order, and
    // carries out the choice on the worker, from the row from on; a recovered project is read
    // again and becomes an ordinary row. settled is called when every row was asked for.
    void settle_interrupted_projects(std::size_t from, std::function<void()> settled);
    // Shows the recovered project in row i as it now stands; the row to go on from.
    std::size_t show_recovered_project(std::size_t i, const BatchSearch& again);
    // The end of a search once every interrupted project was settled.
    void end_search(const std::optional<std::string>& error);
    void show_progress(double percent, const std::string& label);
    void append_log_line(const std::string& line);
    void show_run_end(const BatchRunResult& result);

    QWidget* window_;
    ReturnAction return_callback_;
    Dialogs& dialogs_;

    std::vector<ProjectRecord> projects_;
    // Entries of the main folder the search left out (links out of it), logged again by the run.
    std::vector<std::string> skipped_;
    std::vector<std::string> cleanup_strings_;
    bool processing_ = false;

    QLineEdit* main_dir_edit_ = nullptr;
    QTreeWidget* project_list_ = nullptr;
    QLabel* info_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QPushButton* process_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;

    InputLock input_lock_;
    // Last, so that a run still going ends before the widgets it reports to.
    BackgroundRun run_{this};
};

}  // namespace trelvane
