/*
 * Drives the batch rename in two stages that share one background worker: a search of the main
 * folder, then a run over what it found. The search locks the input, fills projects_ and the list,
 * and asks about interrupted runs row by row before "Alle verarbeiten" can open. The run works on
 * copies of that state and names a project by its position, so projects_ and the list rows must
 * stay equal in order and length. Its reports are posted to the interface thread, where the
 * widgets are changed. Once a run has started, its list is spent and a new search has to come
 * first.
 */
#include "screens/batch_renamer.h"

#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstddef>
#include <utility>

#include "project/cleanup_list.h"
#include "rename/batch_search.h"
#include "rename/batch_texts.h"
#include "rename/single_project.h"
#include "rename/single_project_texts.h"
#include "screens/interrupted_run_question.h"
#include "screens/record_status_text.h"
#include "screens/screen_widgets.h"
#include "screens/window_sizes.h"

namespace trelvane {

namespace {

// Status, project name, cluster name, scan count.
constexpr ListColumn columns[] = {
    {"Status", 100}, {"Projekt", 250}, {"Clustername", 150}, {"Scans", 80}};
// Must stay the position of "Status" in columns and in the cells of row_texts, since later status
// changes are written to this cell alone.
constexpr int status_column = 0;
// How tall the project list (rows) and the log view (lines) start; both grow with the window.
constexpr int visible_rows = 10;

// The cells follow the order of columns. The same texts fill new rows and overwrite a row after a
// recovery, so a new column needs its cell here at the same position.
QStringList row_texts(const ProjectRecord& record) {
    return {record_status_text(record.status), to_qstring(record.name),
            to_qstring(record.cluster_name), QString::number(record.scan_count)};
}

}  // namespace

// The cleanup strings are loaded once, here. Searches, repeated reads and runs each take a copy of
// this list, so they agree on it for as long as the screen lives.
BatchRenamer::BatchRenamer(QWidget* window, ReturnAction return_callback,
                           const ScreenServices& services, QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(services.dialogs) {
    apply_window_settings(window_, to_qstring(batch_texts::window_title), batch_renamer_window);
    load_cleanup_config(cleanup_strings_, services.program_folder, services.console);
    setup_ui();
}

// The build functions set the widget pointers, which are null until then. The slots connected on
// the way use widgets of groups built later; that works because clicks arrive only after the whole
// screen stands.
void BatchRenamer::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    frame->addWidget(build_folder_group());
    // The list and the log view share what the window gains when it is enlarged.
    frame->addWidget(build_project_group(), 1);
    info_label_ = new QLabel(to_qstring(batch_texts::info_initial));
    info_label_->setObjectName(QStringLiteral("info_label"));
    frame->addWidget(info_label_);
    frame->addWidget(build_progress_group());
    frame->addWidget(build_log_group(), 1);
    add_button_row(frame);
}

// Choosing a folder just fills the entry; the search waits for its own button, so a typed path and
// a chosen one take the same way.
QGroupBox* BatchRenamer::build_folder_group() {
    main_dir_edit_ = make_folder_entry("main_dir_edit");
    auto* browse = make_button(QStringLiteral("Durchsuchen..."), "browse_button");
    auto* search = make_button(QStringLiteral("Projekte suchen"), "search_button");
    connect(browse, &QPushButton::clicked, this, [this] { select_directory(); });
    connect(search, &QPushButton::clicked, this, [this] { scan_for_projects(); });

    return make_group(QStringLiteral("Hauptverzeichnis auswählen"),
                      make_folder_row(main_dir_edit_, browse, search));
}

QGroupBox* BatchRenamer::build_project_group() {
    project_list_ = make_list("project_list", columns, visible_rows);

    auto* column = new QVBoxLayout;
    column->addWidget(project_list_);
    return make_group(QStringLiteral("Gefundene Trelvane-Projekte"), column);
}

// The 100 belongs to show_progress, which sets whole percents without scaling them. A finer bar
// would need both places changed.
QGroupBox* BatchRenamer::build_progress_group() {
    progress_bar_ = make_progress_bar("progress_bar", 100);
    progress_label_ = new QLabel;
    progress_label_->setObjectName(QStringLiteral("progress_label"));

    auto* column = new QVBoxLayout;
    column->addWidget(progress_bar_);
    column->addWidget(progress_label_);
    return make_group(QStringLiteral("Fortschritt"), column);
}

// Two sources write here: the search adds the entries it left out, and the run adds its own lines
// after process_all has emptied the view.
QGroupBox* BatchRenamer::build_log_group() {
    log_view_ = make_text_view("log_view", visible_rows);

    auto* column = new QVBoxLayout;
    column->addWidget(log_view_);
    return make_group(QStringLiteral("Verarbeitungslog"), column);
}

// Both buttons start disabled: there is nothing to process before a search has found projects, and
// nothing to cancel before a run goes.
void BatchRenamer::add_button_row(QVBoxLayout* frame) {
    process_btn_ = make_button(QStringLiteral("Alle verarbeiten"), "process_button");
    process_btn_->setEnabled(false);
    connect(process_btn_, &QPushButton::clicked, this, [this] { process_all(); });
    cancel_btn_ = make_button(QStringLiteral("Abbrechen"), "cancel_button");
    cancel_btn_->setEnabled(false);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { stop_run(); });

    QHBoxLayout* row = add_quit_row(frame);
    row->addWidget(cancel_btn_);
    row->addWidget(process_btn_);
}

// Both conditions are needed: processing_ marks a rename run and can be set without one, while
// run_.running() also covers searches, recoveries and repeated reads.
void BatchRenamer::go_back() {
    // A search on the worker waits too: the screen may not go while its worker reads.
    go_back_unless_busy(processing_ || run_.running(), return_callback_, dialogs_, window_,
                        to_qstring(batch_texts::busy));
}

void BatchRenamer::select_directory() {
    guarded("BatchRenamer::select_directory", [this] {
        const std::optional<QString> folder = dialogs_.choose_folder(
            window_, to_qstring(batch_texts::choose_folder_title), main_dir_edit_->text());
        // A cancelled chooser gives no folder, and the entry then keeps its text.
        if (folder) {
            main_dir_edit_->setText(*folder);
        }
    });
}

// Checks the entry, locks the screen and hands the search to the worker. The invalid case returns
// before the lock, so no unlock is owed there. The third callable stands in for the second when
// the work ends without a result, so the input comes back either way.
void BatchRenamer::scan_for_projects() {
    guarded("BatchRenamer::scan_for_projects", [this] {
        // The entry is read into a plain string here because the worker may not touch widgets.
        const std::string main_dir = to_utf8(main_dir_edit_->text());
        if (!is_existing_folder_entry(main_dir)) {
            dialogs_.error(window_, to_qstring(texts::box_error),
                           to_qstring(batch_texts::invalid_folder));
            return;
        }
        // The search reads every sub-folder, maybe on a share: on the worker, with the screen
        // taking no input meanwhile.
        input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
        run_.start<BatchSearch>(
            [main_dir, cleanup_strings = cleanup_strings_](const CancelRequest&) {
                return search_batch_projects(main_dir, cleanup_strings);
            },
            [this](BatchSearch search) {
                // Unlocking comes first because it gives buttons their earlier state back. If an
                // earlier search had left "Alle verarbeiten" enabled and this one finds nothing,
                // the unlock enables it and end_search then disables it; the other order would
                // leave it enabled.
                input_lock_.unlock();
                show_search(search);
            },
            [this] { input_lock_.unlock(); });
    });
}

// The rows must exist before the questions start, since settling addresses projects_ and the list
// by the same index.
void BatchRenamer::show_search(const BatchSearch& search) {
    show_projects(search.projects);
    show_skipped_entries(search.skipped);
    // The error is copied into the callback: the questions are answered later, when the search
    // result passed in here is gone.
    settle_interrupted_projects(0, [this, error = search.error] { end_search(error); });
}

void BatchRenamer::end_search(const std::optional<std::string>& error) {
    if (error) {
        // The rows found so far stay; the information line and the button keep their state.
        dialogs_.error(window_, to_qstring(texts::box_error),
                       to_qstring(batch_texts::search_error_prefix) + to_qstring(*error));
        return;
    }
    // Counts projects_ and not the search result, because a recovery may have removed rows. Of
    // three projects found, one that is gone after its recovery leaves two.
    info_label_->setText(to_qstring(projects_found_text(projects_.size())));
    process_btn_->setEnabled(!projects_.empty());
}

// Replaces the previous search's projects. Clearing the list deletes its old items, and the list
// takes ownership of the new ones, which are added together in the order of projects_.
void BatchRenamer::show_projects(const std::vector<ProjectRecord>& projects) {
    projects_ = projects;
    project_list_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(projects_.size()));
    for (const ProjectRecord& record : projects_) {
        rows.append(new QTreeWidgetItem(row_texts(record)));
    }
    project_list_->addTopLevelItems(rows);
}

// Kept in skipped_ as well as shown, because process_all clears the log view and hands the lines
// to the run. An empty list replaces the old one too, so nothing is carried over from an earlier
// search.
void BatchRenamer::show_skipped_entries(const std::vector<std::string>& skipped) {
    skipped_ = skipped;
    for (const std::string& line : skipped_) {
        append_log_line(line);
    }
}

// A loop over asynchronous steps: each call handles the next interrupted row, and its callback
// calls again with the index to go on from. With interrupted rows 1 and 3 of four, the calls start
// at 0, 2 and 4, and the last one calls settled. from may equal the size of projects_ but not
// exceed it, as the end is recognised by equality.
void BatchRenamer::settle_interrupted_projects(std::size_t from, std::function<void()> settled) {
    std::size_t i = from;
    while (i < projects_.size() && projects_[i].status != RecordStatus::interrupted) {
        ++i;
    }
    if (i == projects_.size()) {
        settled();
        return;
    }
    const RecoveryWork work{
        run_, dialogs_, window_,
        [this] { input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))}); },
        [this] { input_lock_.unlock(); }};
    // work is captured by value because this function returns long before the answer comes. The
    // copies still refer to the same run_ and dialogs_.
    settle_interrupted_run_on_worker(
        work, projects_[i].path,
        [this, work, i, settled = std::move(settled)](InterruptedRunAnswer answer) {
            // A project left alone or not recovered keeps its row and its interrupted status.
            // Going on at i + 1 keeps it from being asked about again in this pass.
            if (answer != InterruptedRunAnswer::go_on) {
                settle_interrupted_projects(i + 1, settled);
                return;
            }
            // Recovery moved files back or on: the project is read again, on the worker.
            work.lock();
            // The recovery has already given the input back before it answers, so this read takes
            // a lock of its own, and both callbacks release it before they go on.
            run_.start<BatchSearch>(
                [project = projects_[i], cleanup_strings = cleanup_strings_](const CancelRequest&) {
                    return search_batch_project_again(project, cleanup_strings);
                },
                [this, work, i, settled](BatchSearch again) {
                    work.unlock();
                    // The next index comes from show_recovered_project because the row may have
                    // vanished, in which case the following project now has index i.
                    settle_interrupted_projects(show_recovered_project(i, again), settled);
                },
                [this, work, i, settled] {
                    work.unlock();
                    settle_interrupted_projects(i + 1, settled);
                });
        });
}

// Brings record i and row i in line with the repeated read. The result is i + 1 when the row stays
// and i when it is removed.
std::size_t BatchRenamer::show_recovered_project(std::size_t i, const BatchSearch& again) {
    // The row shows the project as it now stands.
    QTreeWidgetItem* row = project_list_->topLevelItem(static_cast<int>(i));
    // The recovery went through but the project could not be read again. Record and row both
    // become pending, so they agree; the other cells keep their old values.
    if (again.error) {
        projects_[i].status = RecordStatus::pending;
        row->setText(status_column, record_status_text(RecordStatus::pending));
        dialogs_.error(window_, to_qstring(texts::box_error),
                       to_qstring(batch_texts::search_error_prefix) + to_qstring(*again.error));
        return i + 1;
    }
    // The project is no longer found. Deleting the item also takes it out of the list, so both
    // sides shrink together. With A, B and C and B removed at index 1, C moves to 1, and returning
    // 2 would pass over it.
    if (again.projects.empty()) {
        projects_.erase(projects_.begin() + static_cast<std::ptrdiff_t>(i));
        delete row;
        return i;
    }
    projects_[i] = again.projects.front();
    const QStringList cells = row_texts(projects_[i]);
    for (int column = 0; column < cells.size(); ++column) {
        row->setText(column, cells[column]);
    }
    return i + 1;
}

// Nothing changes until the user has confirmed; after that the order is flag, lock, cancel button,
// start. Both callbacks go through end_run, which undoes these steps.
void BatchRenamer::process_all() {
    guarded("BatchRenamer::process_all", [this] {
        if (projects_.empty()) {
            dialogs_.information(window_, to_qstring(texts::box_info),
                                 to_qstring(batch_texts::nothing_to_process));
            return;
        }
        if (!dialogs_.question(window_, to_qstring(texts::box_confirm),
                               to_qstring(batch_confirmation_question(projects_.size())))) {
            return;
        }
        processing_ = true;
        process_btn_->setEnabled(false);
        log_view_->clear();
        input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
        // Enabled after the lock, because the cancel button is not among the controls kept and the
        // lock would disable it again.
        cancel_btn_->setEnabled(true);
        // The worker gets copies: the screen's state stays the interface thread's.
        run_.start<BatchRunResult>(
            [main_dir = to_utf8(main_dir_edit_->text()), projects = projects_,
             cleanup_strings = cleanup_strings_, skipped = skipped_,
             observer = run_observer()](const CancelRequest& cancel) {
                return run_batch(main_dir, projects, cleanup_strings, observer, &cancel, skipped);
            },
            [this](BatchRunResult result) {
                // end_run disables the process button, and show_run_end may enable it again for a
                // run that never started, so their order matters.
                end_run();
                show_run_end(result);
            },
            [this] { end_run(); });
    });
}

// Each report of the run is drawn on the interface thread, in the order the run made them.
RunObserver BatchRenamer::run_observer() {
    // These callbacks are called on the worker. Each one copies the values it needs and posts the
    // drawing, so no widget is touched from the wrong thread.
    RunObserver observer;
    observer.on_progress = [this](const RunProgress& progress) {
        run_.post([this, percent = progress.percent(), label = progress.label] {
            show_progress(percent, label);
        });
    };
    // The position counts within the copied project list. It also names the list row, because the
    // locked input keeps the list unchanged during the run.
    observer.on_item_started = [this](std::size_t position) {
        run_.post([this, position] { update_project_status(position, RecordStatus::processing); });
    };
    observer.on_item_finished = [this](std::size_t position, RecordStatus status) {
        run_.post([this, position, status] { update_project_status(position, status); });
    };
    // The view may point to text that ends with the call, so the posted callable owns a string of
    // its own.
    observer.on_line = [this](std::string_view line) {
        run_.post([this, line = std::string(line)] { append_log_line(line); });
    };
    return observer;
}

void BatchRenamer::stop_run() {
    guarded("BatchRenamer::stop_run", [this] { ask_to_stop_run(run_, dialogs_, window_); });
}

// Shared by both ends of a run, with and without a result.
void BatchRenamer::end_run() {
    processing_ = false;
    cancel_btn_->setEnabled(false);
    input_lock_.unlock();
    // A new run always needs a new search first.
    process_btn_->setEnabled(false);
}

// A position without a row is ignored. A failed project turns red in all its cells, and the row
// being processed is scrolled into view.
void BatchRenamer::update_project_status(std::size_t position, RecordStatus status) {
    QTreeWidgetItem* row = project_list_->topLevelItem(static_cast<int>(position));
    if (row == nullptr) {
        return;
    }
    row->setText(status_column, record_status_text(status));
    if (status == RecordStatus::processing) {
        project_list_->scrollToItem(row);
    }
    if (status == RecordStatus::failed) {
        for (int column = 0; column < row->columnCount(); ++column) {
            row->setForeground(column, QColor(Qt::red));
        }
    }
}

// The cast cuts off the fraction: 66.7 shows as 66, and 99.9 stays at 99 until the full share is
// reported.
void BatchRenamer::show_progress(double percent, const std::string& label) {
    // The bar counts whole percent; the core reports the exact share.
    progress_bar_->setValue(static_cast<int>(percent));
    progress_label_->setText(to_qstring(label));
}

// Writes through a copy of the view's cursor, so a selection the user has made is not replaced.
// The scroll maximum is read after the insertion, when it already includes the new line.
void BatchRenamer::append_log_line(const std::string& line) {
    QTextCursor end = log_view_->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(to_qstring(line) + QLatin1Char('\n'));
    log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

void BatchRenamer::show_run_end(const BatchRunResult& result) {
    if (!result.started) {
        // Nothing was run, so the search result still holds and the user may try again without a
        // new search.
        process_btn_->setEnabled(true);
        dialogs_.error(window_, to_qstring(texts::box_error), to_qstring(result.start_error));
        return;
    }
    dialogs_.information(
        window_,
        to_qstring(result.cancelled ? batch_texts::cancelled_title : batch_texts::done_title),
        to_qstring(batch_done_text(result)));
}

}  // namespace trelvane
