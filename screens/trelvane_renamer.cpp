#include "screens/trelvane_renamer.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>
#include <utility>

#include "journal/step_recorder.h"
#include "project/cleanup_list.h"
#include "recovery/recovery_texts.h"
#include "recovery/undo_run.h"
#include "rename/single_project_texts.h"
#include "screens/interrupted_run_question.h"
#include "screens/screen_widgets.h"

namespace trelvane {

namespace {

constexpr int wrap_width = 800;
constexpr int progress_length = 200;

QLabel* make_wrapping_label(const QString& text, const char* object_name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
    return label;
}

// Gives the run's step hook a call before every file step of an undo, which reads no stop wish:
// tests hold an undo with it as they hold any run.
class StepHookRecorder final : public StepRecorder {
  public:
    // Keeps only a reference, so the recorder must not outlive the request. undo_changes creates
    // it inside the worker call that receives the request.
    explicit StepHookRecorder(const CancelRequest& cancel) : cancel_(cancel) {}
    void reserve(std::size_t) override {}
    void intend(const FileStep&) override {
        // The hook is empty unless one was set, and calling an empty std::function would throw.
        if (cancel_.at_step) {
            cancel_.at_step();
        }
    }
    void result(bool) noexcept override {}

  private:
    const CancelRequest& cancel_;
};

}  // namespace

TrelvaneRenamer::TrelvaneRenamer(QWidget* window, ReturnAction return_callback,
                                 const ScreenServices& services, QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(services.dialogs),
      program_folder_(services.program_folder),
      console_(services.console) {
    apply_window_settings(window_, to_qstring(texts::window_title), single_project_window);
    // Must come before setup_ui, which builds the cleanup label from the loaded strings.
    load_cleanup_config(cleanup_strings_, program_folder_, console_);
    setup_ui();
}

void TrelvaneRenamer::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    frame->addWidget(build_directory_group());
    frame->addWidget(build_info_group());
    frame->addWidget(build_cleanup_group());
    // Only the preview has a stretch factor, so it takes the height the window gains.
    frame->addWidget(build_preview_group(), 1);
    add_status_row(frame);
    add_button_row(frame);
}

QGroupBox* TrelvaneRenamer::build_directory_group() {
    root_dir_edit_ = make_folder_entry("root_dir_edit");
    auto* browse = make_button(QStringLiteral("Durchsuchen..."), "browse_button");
    auto* analyze = make_button(QStringLiteral("Analysieren"), "analyze_button");
    connect(browse, &QPushButton::clicked, this, [this] { select_directory(); });
    connect(analyze, &QPushButton::clicked, this, [this] { analyze_project(); });

    auto* row = new QHBoxLayout;
    row->addWidget(root_dir_edit_, 1);
    row->addWidget(browse);
    row->addWidget(analyze);
    return make_group(QStringLiteral("Projektverzeichnis"), row);
}

QGroupBox* TrelvaneRenamer::build_info_group() {
    info_label_ = make_wrapping_label(to_qstring(texts::info_initial), "info_label");
    auto* column = new QVBoxLayout;
    column->addWidget(info_label_);
    return make_group(QStringLiteral("Projektinformationen"), column);
}

QGroupBox* TrelvaneRenamer::build_cleanup_group() {
    cleanup_label_ = make_wrapping_label(cleanup_label_text(), "cleanup_label");
    make_grey(cleanup_label_);
    auto* reload = make_button(QStringLiteral("Konfiguration neu laden"), "reload_button");
    connect(reload, &QPushButton::clicked, this, [this] { reload_cleanup_config(); });

    auto* column = new QVBoxLayout;
    column->addWidget(cleanup_label_);
    column->addWidget(reload, 0, Qt::AlignLeft);
    return make_group(QStringLiteral("Clustername-Bereinigung"), column);
}

QGroupBox* TrelvaneRenamer::build_preview_group() {
    preview_text_ = new QPlainTextEdit;
    preview_text_->setObjectName(QStringLiteral("preview_text"));
    preview_text_->setReadOnly(true);
    preview_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Long paths without spaces still break, so nothing hides behind a horizontal scroll bar.
    preview_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    preview_text_->setFont(consolas_font(9));

    auto* column = new QVBoxLayout;
    column->addWidget(preview_text_);
    return make_group(QStringLiteral("Vorschau der Änderungen"), column);
}

void TrelvaneRenamer::add_status_row(QVBoxLayout* frame) {
    status_label_ = new QLabel(to_qstring(texts::status_ready));
    status_label_->setObjectName(QStringLiteral("status_label"));
    make_grey(status_label_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setFixedWidth(progress_length);
    progress_->setTextVisible(false);
    // Puts the new bar at rest; progress_ must be assigned by now.
    stop_progress();

    auto* row = new QHBoxLayout;
    row->addWidget(status_label_, 1);
    row->addWidget(progress_);
    frame->addLayout(row);
}

void TrelvaneRenamer::add_button_row(QVBoxLayout* frame) {
    execute_btn_ = make_button(QStringLiteral("Änderungen ausführen"), "execute_button");
    // Stays off until show_analysis receives a planned outcome.
    execute_btn_->setEnabled(false);
    connect(execute_btn_, &QPushButton::clicked, this, [this] { execute_changes(); });

    undo_btn_ = make_button(QStringLiteral("Rückgängig"), "undo_button");
    undo_btn_->setEnabled(false);
    connect(undo_btn_, &QPushButton::clicked, this, [this] { undo_changes(); });

    cancel_btn_ = make_button(QStringLiteral("Abbrechen"), "cancel_button");
    cancel_btn_->setEnabled(false);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { stop_run(); });

    // The returned row already ends in a stretch, so the buttons added here sit at the right,
    // opposite the quit button.
    QHBoxLayout* row = add_quit_row(frame);
    row->addWidget(undo_btn_);
    row->addWidget(cancel_btn_);
    row->addWidget(execute_btn_);
}

void TrelvaneRenamer::select_directory() {
    guarded("TrelvaneRenamer::select_directory", [this] {
        const std::optional<QString> folder = dialogs_.choose_folder(
            window_, to_qstring(texts::choose_folder_title), root_dir_edit_->text());
        // A dismissed dialog leaves the entry and the last analysis untouched. A chosen folder is
        // analysed at once, without a second click.
        if (!folder) {
            return;
        }
        root_dir_edit_->setText(*folder);
        analyze_project();
    });
}

void TrelvaneRenamer::analyze_project() {
    guarded("TrelvaneRenamer::analyze_project", [this] {
        const std::string root_dir = to_utf8(root_dir_edit_->text());
        if (!is_existing_folder_entry(root_dir)) {
            dialogs_.error(window_, to_qstring(texts::box_error),
                           to_qstring(texts::invalid_folder));
            return;
        }
        const RecoveryWork work{run_, dialogs_, window_, [this] { input_lock_.lock(this, {}); },
                                [this] { input_lock_.unlock(); }};
        settle_interrupted_run_on_worker(
            work, root_dir, [this, root_dir](InterruptedRunAnswer answer) {
                if (answer != InterruptedRunAnswer::go_on) {
                    analysis_ = SingleProjectAnalysis{};
                    refresh_undo_button({}, false);
                    update_status(to_qstring(answer == InterruptedRunAnswer::cancelled
                                                 ? status_recovery_cancelled
                                                 : status_recovery_failed));
                    return;
                }
                start_analysis(root_dir);
            });
    });
}

void TrelvaneRenamer::start_analysis(const std::string& root_dir) {
    start_progress();
    analysis_ = SingleProjectAnalysis{};
    update_status(to_qstring(texts::status_analysing));
    // The analysis reads the whole project, maybe on a share: on the worker, with the screen
    // taking no input meanwhile.
    input_lock_.lock(this, {});
    run_.start<AnalysedProject>(
        [root_dir, cleanup_strings = cleanup_strings_, &console = console_](const CancelRequest&) {
            AnalysedProject analysed{analyze_single_project(root_dir, cleanup_strings, console)};
            analysed.can_undo = examine_undo(root_dir).can_undo();
            return analysed;
        },
        [this, root_dir](AnalysedProject analysed) {
            input_lock_.unlock();
            analysis_ = std::move(analysed.analysis);
            refresh_undo_button(root_dir, analysed.can_undo);
            show_analysis(analysis_);
        },
        [this] {
            input_lock_.unlock();
            stop_progress();
        });
}

void TrelvaneRenamer::show_analysis(const SingleProjectAnalysis& analysis) {
    // Without an info text the label keeps what it showed before.
    if (analysis.info_text) {
        info_label_->setText(to_qstring(*analysis.info_text));
    }
    // Only a planned outcome fills the preview and enables execution. The others leave the preview
    // text alone and explain themselves in an error box; refused and failed share one, with the
    // analysis's own error appended.
    switch (analysis.outcome) {
        case AnalysisOutcome::planned:
            preview_text_->setPlainText(to_qstring(analysis.preview_text));
            execute_btn_->setEnabled(true);
            break;
        case AnalysisOutcome::no_pointcloud:
            dialogs_.error(window_, to_qstring(texts::box_error), to_qstring(texts::no_pointcloud));
            break;
        case AnalysisOutcome::no_lsdx:
            dialogs_.error(window_, to_qstring(texts::box_error), to_qstring(texts::no_lsdx));
            break;
        case AnalysisOutcome::refused:
        case AnalysisOutcome::failed:
            dialogs_.error(window_, to_qstring(texts::box_error),
                           to_qstring(texts::analysis_error_prefix) + to_qstring(analysis.error));
            break;
    }
    stop_progress();
    update_status(to_qstring(analysis_status_text(analysis)));
}

void TrelvaneRenamer::execute_changes() {
    guarded("TrelvaneRenamer::execute_changes", [this] {
        // The button can still be enabled after the plan was dropped, for instance by a cancelled
        // recovery, so the plan is checked here and not inferred from the button.
        if (!analysis_.job || analysis_.log == nullptr) {
            dialogs_.information(window_, to_qstring(texts::box_info),
                                 to_qstring(texts::no_changes));
            return;
        }
        // The question is worded from the size of the plan. Nothing has changed yet, so a no
        // leaves the plan ready for another click.
        if (!dialogs_.question(window_, to_qstring(texts::box_confirm),
                               to_qstring(confirmation_question(plan_size(*analysis_.job))))) {
            return;
        }
        start_progress();
        execute_btn_->setEnabled(false);
        update_status(to_qstring(texts::status_executing));
        // The search for the back button yields null when the screen has no return action, since
        // build_screen_frame then creates none.
        input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
        // Switched on after the lock, so the lock is not the last to set this button.
        cancel_btn_->setEnabled(true);
        // The plan and its log stay untouched by the interface thread until the run has ended:
        // every control that could change them is disabled.
        run_.start<ProjectRenameResult>(
            [job = *analysis_.job, log = analysis_.log](const CancelRequest& cancel) {
                return execute_single_project_plan(job, *log, &cancel);
            },
            [this](ProjectRenameResult result) {
                cancel_btn_->setEnabled(false);
                input_lock_.unlock();
                // Off by default after a run. show_execution follows and enables it again only for
                // a plan that can be repeated; in the other order this line would undo that
                // decision.
                execute_btn_->setEnabled(false);
                show_execution(result);
                stop_progress();
            },
            [this] {
                cancel_btn_->setEnabled(false);
                input_lock_.unlock();
                stop_progress();
            });
    });
}

void TrelvaneRenamer::stop_run() {
    // Only puts the question. The controls come back through the run's own handlers, so a stop
    // that is granted and a normal end take the same path.
    guarded("TrelvaneRenamer::stop_run", [this] { ask_to_stop_run(run_, dialogs_, window_); });
}

void TrelvaneRenamer::show_execution(const ProjectRenameResult& result) {
    if (result.cancelled && result.end != RunEnd::incomplete) {
        dialogs_.information(window_, to_qstring(texts::box_info),
                             QStringLiteral("Abgebrochen:\n") + to_qstring(result.message));
        update_status(QStringLiteral("Ausführung abgebrochen"));
        execute_btn_->setEnabled(plan_can_run_again(result));
        return;
    }
    if (result.end == RunEnd::done && !result.succeeded()) {
        // Renamed and saved, but the run cannot be undone: told, not taken for a failure.
        update_status(to_qstring(texts::status_executed));
        dialogs_.warning(window_, QStringLiteral("Warnung"),
                         to_qstring(execution_end_text(result)));
        analysis_.job.reset();
        preview_text_->setPlainText(to_qstring(texts::preview_after_execution));
        return;
    }
    if (result.end != RunEnd::done) {
        // After a failed undo the plan no longer fits the files: it goes, and only a new
        // analysis brings the button back.
        const bool again = plan_can_run_again(result);
        if (!again) {
            analysis_.job.reset();
        }
        dialogs_.error(window_, to_qstring(texts::box_error),
                       to_qstring(execution_end_text(result)));
        update_status(to_qstring(texts::status_execution_failed));
        execute_btn_->setEnabled(again);
        return;
    }
    update_status(to_qstring(texts::status_executed));
    dialogs_.information(window_, to_qstring(texts::box_success),
                         to_qstring(execution_end_text(result)));
    analysis_.job.reset();
    preview_text_->setPlainText(to_qstring(texts::preview_after_execution));
}

// Enabled while the analysed project's last finished run can be undone, as the worker found.
void TrelvaneRenamer::refresh_undo_button(const std::string& root_dir, bool can_undo) {
    undo_root_ = root_dir;
    undo_btn_->setEnabled(!root_dir.empty() && can_undo);
}

void TrelvaneRenamer::undo_changes() {
    guarded("TrelvaneRenamer::undo_changes", [this] {
        // The history and the files it names are read on the worker: on a share that can take
        // a while, and the window keeps drawing meanwhile.
        input_lock_.lock(this, {});
        run_.start<UndoExamination>(
            [root = undo_root_](const CancelRequest&) { return examine_undo(root); },
            [this](UndoExamination examination) {
                input_lock_.unlock();
                ask_and_undo(examination);
            },
            [this] { input_lock_.unlock(); });
    });
}

void TrelvaneRenamer::ask_and_undo(const UndoExamination& examination) {
    preview_text_->setPlainText(to_qstring(undo_preview_text(examination)));
    if (!examination.can_undo()) {
        undo_btn_->setEnabled(false);
        dialogs_.error(window_, to_qstring(texts::box_error),
                       to_qstring(undo_refusal_text(examination)));
        return;
    }
    if (!dialogs_.question(window_, to_qstring(texts::box_confirm), to_qstring(undo_question))) {
        return;
    }
    start_progress();
    undo_btn_->setEnabled(false);
    update_status(QStringLiteral("Mache den letzten Lauf rückgängig..."));
    // The undo renames and rewrites files, maybe on a share: on the worker, with the screen
    // taking no input meanwhile. It cannot be stopped halfway, so no "Abbrechen".
    input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
    const QString done_text = to_qstring(undo_done_message(examination));
    run_.start<EndedUndo>(
        [examination, root = undo_root_](const CancelRequest& cancel) {
            StepHookRecorder steps(cancel);
            EndedUndo ended{undo_last_run_in_its_log(examination, &steps)};
            ended.can_undo = ended.result.end != RunEnd::done && examine_undo(root).can_undo();
            return ended;
        },
        [this, done_text](EndedUndo ended) { show_undo(ended, done_text); },
        [this] {
            show_undo(EndedUndo{UndoResult{{RunEnd::incomplete, RefusalReason::none,
                                            "Unerwarteter Fehler; bitte analysieren Sie das "
                                            "Projekt neu."}}},
                      {});
        });
}

void TrelvaneRenamer::show_undo(const EndedUndo& ended, const QString& done_text) {
    const UndoResult& result = ended.result;
    input_lock_.unlock();
    stop_progress();
    // The files moved: a plan made before no longer fits them.
    analysis_.job.reset();
    execute_btn_->setEnabled(false);
    if (result.end != RunEnd::done) {
        refresh_undo_button(undo_root_, ended.can_undo);
        dialogs_.error(
            window_, to_qstring(texts::box_error),
            QStringLiteral("Fehler beim Rückgängigmachen:\n") + to_qstring(result.message));
        update_status(QStringLiteral("Fehler beim Rückgängigmachen"));
        return;
    }
    update_status(QStringLiteral("Letzter Lauf rückgängig gemacht"));
    dialogs_.information(window_, to_qstring(texts::box_success), done_text);
    preview_text_->setPlainText(
        QStringLiteral("Der letzte Lauf wurde rückgängig gemacht.\n\nSie können das Projekt "
                       "neu analysieren."));
}

void TrelvaneRenamer::reload_cleanup_config() {
    guarded("TrelvaneRenamer::reload_cleanup_config", [this] {
        // A plan already made keeps the strings it was computed with; the reloaded ones count from
        // the next analysis on.
        load_cleanup_config(cleanup_strings_, program_folder_, console_);
        cleanup_label_->setText(cleanup_label_text());
        dialogs_.information(window_, to_qstring(texts::box_info),
                             QStringLiteral("Konfiguration neu geladen.\n%1 Cleanup-Strings "
                                            "gefunden.")
                                 .arg(cleanup_strings_.size()));
    });
}

void TrelvaneRenamer::go_back() {
    guarded("TrelvaneRenamer::go_back", [this] {
        // The run writes to this screen's project log: the screen must outlive it.
        go_back_unless_busy(run_.running(), return_callback_, dialogs_, window_,
                            QStringLiteral("Bitte warten Sie, bis die Ausführung abgeschlossen "
                                           "ist."));
    });
}

void TrelvaneRenamer::update_status(const QString& text) {
    status_label_->setText(text);
    // Draws the text at once, because the caller may keep the interface thread busy before the
    // event loop gets its next turn.
    redraw_now();
}

// A range of 0 to 0 makes the bar run without a known end; 0 of 0 to 1 is the bar at rest.
void TrelvaneRenamer::start_progress() {
    progress_->setRange(0, 0);
}

void TrelvaneRenamer::stop_progress() {
    // Leaving the range of 0 to 0 ends the busy animation; the value then empties the bar.
    progress_->setRange(0, 1);
    progress_->setValue(0);
}

QString TrelvaneRenamer::cleanup_label_text() const {
    const QString strings = cleanup_strings_.empty()
                                ? QStringLiteral("(keine)")
                                : to_qstring(join_strings(cleanup_strings_, ", "));
    // Both values go into one arg call, which replaces the markers in a single pass. A cleanup
    // string that itself contains "%2" is shown as it is; with two chained calls the file name
    // would be inserted into it.
    return QStringLiteral(
               "Strings die aus dem Clusternamen entfernt werden: %1\n"
               "📁 Konfigurationsdatei: %2 (im Programmverzeichnis)")
        .arg(strings, to_qstring(cleanup_file_name));
}

}  // namespace trelvane
