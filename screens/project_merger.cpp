/*
 * Merges one or more source projects into a target project, with an optional preview first. The
 * analysis fills target_project_ and the search fills source_projects_; the preview and merge
 * buttons open once both hold something. Analysis, search and merge share one background worker
 * and lock the input while they go, so the state they were started from does not change under
 * them. The merge runs on copies and posts its reports to the interface thread, naming a source by
 * its position, which is also its row in the list. Byte counts become percentages on the worker
 * before they are posted.
 */
#include "screens/project_merger.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "merge/merge_preview.h"
#include "merge/merge_texts.h"
#include "screens/interrupted_run_question.h"
#include "screens/record_status_text.h"
#include "screens/screen_widgets.h"
#include "screens/window_sizes.h"

namespace trelvane {

namespace {

// Least heights in rows and lines; the build functions turn them into pixels with the font in use,
// so the views grow with a larger font.
constexpr int list_rows = 8;
constexpr int preview_lines = 10;

// The rows are written by plain column numbers, 0 to 4 in add_source and 0 in
// update_project_status. Moving a column here means changing those as well.
constexpr ListColumn columns[] = {
    {"Status", 100}, {"Projekt", 250}, {"Scans", 80}, {"LSD-Dateien", 100}, {"PNG-Dateien", 100},
};

QString text_of(std::string_view utf8) {
    return to_qstring(utf8);
}

// Starts grey as a prompt; set_colour replaces the grey once there is a result to show.
QLabel* make_info_label(std::string_view text, const char* object_name) {
    auto* label = new QLabel(text_of(text));
    label->setObjectName(QString::fromLatin1(object_name));
    make_grey(label);
    return label;
}

// Changes a copy of the label's palette and sets it back, so the other colour roles stay as they
// are.
void set_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

const QColor green = Qt::darkGreen;  // #008000
const QColor red = Qt::red;

// Entry, "Durchsuchen..." and the action button, with the information line under them.
QGroupBox* make_folder_group(const QString& title, QLineEdit* entry, QPushButton* browse,
                             QPushButton* action, QLabel* info, const char* object_name) {
    auto* column = new QVBoxLayout;
    column->addLayout(make_folder_row(entry, browse, action));
    column->addWidget(info);
    return make_emoji_group(title, column, object_name);
}

}  // namespace

// The run's progress within a source, by copied bytes, as the command line shows it. Lives on
// the run's thread; only what it works out is posted.
struct MergeByteProgress {
    // Filled completely before run_merge starts, in the order of the sources. add divides by its
    // size, so a part-filled list would give wrong shares.
    std::vector<std::uint64_t> source_bytes;  // per source, filled in by the run's thread
    std::size_t source = 0;                   // the source in work, counted from 1
    std::uint64_t copied = 0;                 // of that source
    std::string label;

    // Each progress report of the run counts as the start of the next source. With two sources, a
    // third report moves source to 3, which add answers with 100 percent.
    void start_source(std::string_view new_label) {
        ++source;
        copied = 0;
        label = std::string(new_label);
    }
    // The bar's percent and the label for what is copied now.
    std::pair<double, std::string> add(std::uint64_t bytes) {
        // Every source gets an equal share of the bar, whatever its size. With two sources, the
        // second holding 100 bytes of which 50 are copied, within is 0.5 and the bar stands at (1
        // + 0.5) / 2 * 100 = 75 percent.
        copied += bytes;
        const std::size_t count = source_bytes.size();
        // Also keeps source - 1 within the list: before the first start it would wrap around, and
        // after the last source it would point past the end.
        if (source == 0 || source > count) {
            return {100.0, label};
        }
        // If more is copied than was counted, the total grows along: 120 bytes copied of 100
        // counted gives 120 of 120, so a source cannot take more than its share.
        const std::uint64_t total = std::max(source_bytes[source - 1], copied);
        // A source with nothing to copy counts as complete, which avoids dividing zero by zero.
        const double within = total == 0 ? 1.0 : static_cast<double>(copied) / total;
        const double percent = (static_cast<double>(source - 1) + within) / count * 100.0;
        return {percent, copied_bytes_text(label, copied, total)};
    }
};

ProjectMerger::ProjectMerger(QWidget* window, ReturnAction return_callback,
                             const ScreenServices& services, QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(services.dialogs) {
    apply_window_settings(window_, text_of(merge_texts::window_title), project_merger_window);
    setup_ui();
}

// The groups appear in the order they are built. The list and the preview have the stretch, so
// they share the height a larger window gains.
void ProjectMerger::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    frame->addWidget(build_target_group());
    frame->addWidget(build_mode_group());
    frame->addWidget(build_source_group());
    frame->addWidget(build_list_group(), 1);
    frame->addWidget(build_preview_group(), 1);
    frame->addWidget(build_progress_group());
    add_button_row(frame);
}

// The target's browse button leads straight on to the analysis; "Analysieren" is there for a path
// typed by hand or a target to be read again.
QGroupBox* ProjectMerger::build_target_group() {
    target_dir_edit_ = make_folder_entry("target_dir_edit");
    auto* browse = make_button(QStringLiteral("Durchsuchen..."), "target_browse_button");
    auto* analyze = make_button(QStringLiteral("Analysieren"), "target_analyze_button");
    target_info_label_ = make_info_label(merge_texts::target_initial, "target_info_label");
    connect(browse, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::select_target", [this] { select_target(); }); });
    connect(analyze, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::analyze_target", [this] { analyze_target(); }); });
    return make_folder_group(QStringLiteral("🎯 Stammprojekt (Ziel)"), target_dir_edit_, browse,
                             analyze, target_info_label_, "target_group");
}

QGroupBox* ProjectMerger::build_mode_group() {
    single_radio_ = new QRadioButton(QStringLiteral("📄 Einzelprojekt hinzufügen"));
    single_radio_->setObjectName(QStringLiteral("single_mode_radio"));
    // Checked before the toggle is connected, because on_mode_change uses the source label, the
    // list and the buttons, none of which exist yet.
    single_radio_->setChecked(true);
    batch_radio_ = new QRadioButton(QStringLiteral("📂 Batch-Merge (mehrere Projekte)"));
    batch_radio_->setObjectName(QStringLiteral("batch_mode_radio"));
    auto* group = new QButtonGroup(this);
    group->addButton(single_radio_);
    group->addButton(batch_radio_);
    // The group's toggle, not a click: the keyboard and the accessibility action select a
    // radio button without clicking it.
    connect(group, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool on) {
        // One switch sends two signals, one for the button going off and one for the button going
        // on. Acting on both would clear the sources twice and set the mode of the wrong button
        // along the way.
        if (!on) {
            return;
        }
        guarded("ProjectMerger::on_mode_change", [this, button] {
            on_mode_change(button == batch_radio_ ? MergeMode::batch : MergeMode::single);
        });
    });

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(single_radio_);
    row->addSpacing(20);
    row->addWidget(batch_radio_);
    row->addStretch(1);
    return make_emoji_group(QStringLiteral("Merge-Modus"), row, "mode_group");
}

QGroupBox* ProjectMerger::build_source_group() {
    source_dir_edit_ = make_folder_entry("source_dir_edit");
    auto* browse = make_button(QStringLiteral("Durchsuchen..."), "source_browse_button");
    auto* search = make_button(QStringLiteral("Projekte suchen"), "source_search_button");
    source_info_label_ = make_info_label(merge_texts::source_initial, "source_info_label");
    connect(browse, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::select_source", [this] { select_source(); }); });
    connect(search, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::scan_source", [this] { scan_source(); }); });
    return make_folder_group(QStringLiteral("📁 Quellprojekt(e)"), source_dir_edit_, browse, search,
                             source_info_label_, "source_group");
}

QGroupBox* ProjectMerger::build_list_group() {
    source_list_ = make_list("source_list", columns);
    source_list_->setItemsExpandable(false);
    // Four pixels are added to the font height for each row. With a font 16 pixels high, eight
    // rows take 8 * 20 = 160 pixels, and the header's height comes on top.
    const int row_height = QFontMetrics(source_list_->font()).height() + 4;
    source_list_->setMinimumHeight(list_rows * row_height +
                                   source_list_->header()->sizeHint().height());

    auto* column = new QVBoxLayout;
    column->addWidget(source_list_);
    return make_emoji_group(QStringLiteral("Zu mergende Projekte"), column, "list_group");
}

QGroupBox* ProjectMerger::build_preview_group() {
    preview_text_ = make_text_view("preview_text");
    preview_text_->setMinimumHeight(preview_lines *
                                    QFontMetrics(preview_text_->font()).lineSpacing());

    auto* column = new QVBoxLayout;
    column->addWidget(preview_text_);
    return make_emoji_group(QStringLiteral("Vorschau der Merge-Operationen"), column,
                            "preview_group");
}

QGroupBox* ProjectMerger::build_progress_group() {
    // The bar counts in parts of a percent so that it moves smoothly within a source. set_progress
    // multiplies by the same constant, and the two must stay in step.
    progress_ = make_progress_bar("progress", 100 * progress_steps_per_percent);
    progress_label_ = new QLabel;
    progress_label_->setObjectName(QStringLiteral("progress_label"));

    auto* column = new QVBoxLayout;
    column->addWidget(progress_);
    column->addWidget(progress_label_);
    return make_emoji_group(QStringLiteral("Fortschritt"), column, "progress_group");
}

void ProjectMerger::add_button_row(QVBoxLayout* frame) {
    merge_btn_ = make_button(QStringLiteral("🔀 Merge durchführen"), "merge_button");
    preview_btn_ = make_button(QStringLiteral("Vorschau"), "preview_button");
    // Both buttons must have been created by now, as the call uses both pointers.
    set_buttons_enabled(false);
    connect(merge_btn_, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::execute_merge", [this] { execute_merge(); }); });
    connect(preview_btn_, &QPushButton::clicked, this,
            [this] { guarded("ProjectMerger::show_preview", [this] { show_preview(); }); });

    cancel_btn_ = make_button(QStringLiteral("Abbrechen"), "cancel_button");
    cancel_btn_->setEnabled(false);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { stop_run(); });

    QHBoxLayout* row = add_quit_row(frame);
    row->addWidget(cancel_btn_);
    row->addSpacing(5);
    row->addWidget(merge_btn_);
    row->addSpacing(5);
    row->addWidget(preview_btn_);
}

// processing_ stays set while the box that closes a merge is open, and run_.running() covers the
// analyses, searches and recoveries, which do not set it.
void ProjectMerger::go_back() {
    // An analysis or a search on the worker waits too: the screen may not go while it reads.
    go_back_unless_busy(processing_ || run_.running(), return_callback_, dialogs_, window_,
                        text_of(merge_texts::busy));
}

void ProjectMerger::select_target() {
    const std::optional<QString> folder = dialogs_.choose_folder(
        window_, text_of(merge_texts::choose_target_title), target_dir_edit_->text());
    if (!folder) {
        return;
    }
    // The entry is set first because analyze_target reads its path from there.
    target_dir_edit_->setText(*folder);
    analyze_target();
}

// Settles an interrupted run in the target before anything is analysed. An entry that names no
// existing folder has no journal to look for and goes directly to the analysis, whose outcome
// brings the error box.
void ProjectMerger::analyze_target() {
    const std::string entry = to_utf8(target_dir_edit_->text());
    if (!names_existing_folder(entry)) {
        start_target_analysis(entry);
        return;
    }
    // Nothing may build on a target whose last run was interrupted until the user chose.
    const RecoveryWork work{run_, dialogs_, window_, [this] { lock_for_work(); },
                            [this] { end_work(); }};
    settle_interrupted_run_on_worker(work, entry, [this, entry](InterruptedRunAnswer answer) {
        // The run was left as it is or could not be recovered, so the target is dropped and the
        // buttons close. Otherwise a target analysed earlier could still be merged into.
        if (answer != InterruptedRunAnswer::go_on) {
            target_project_.reset();
            update_buttons();
            return;
        }
        start_target_analysis(entry);
    });
}

// Called with the input unlocked, either directly or after the journal question has released its
// own lock. The entry is copied for the worker, so the widget is not read there.
void ProjectMerger::start_target_analysis(const std::string& entry) {
    // The analysis reads the target's folders, maybe on a share: on the worker, with the screen
    // taking no input meanwhile.
    lock_for_work();
    run_.start<TargetAnalysis>(
        [entry](const CancelRequest&) { return analyze_merge_target(entry); },
        [this](TargetAnalysis analysis) {
            // Unlocked first, because unlocking restores the buttons as they were before;
            // show_target then sets them by the new target.
            end_work();
            show_target(analysis);
        },
        [this] { end_work(); });
}

// The outcomes fall into two kinds. An invalid entry or a failed analysis returns early and leaves
// the previous target and the buttons alone. The others replace or drop the target, so they go on
// to update_buttons.
void ProjectMerger::show_target(const TargetAnalysis& analysis) {
    const QString error_title = text_of(merge_texts::box_error);
    switch (analysis.outcome) {
        case TargetOutcome::invalid_entry:
            dialogs_.error(window_, error_title, text_of(merge_texts::invalid_target));
            return;
        case TargetOutcome::failed:
            dialogs_.error(window_, error_title, text_of(analysis.error));
            return;
        case TargetOutcome::refused:
            dialogs_.error(window_, error_title, text_of(analysis.error));
            target_project_.reset();
            break;
        case TargetOutcome::no_pointcloud:
        case TargetOutcome::no_lsdx:
            dialogs_.error(window_, error_title,
                           text_of(analysis.outcome == TargetOutcome::no_pointcloud
                                       ? merge_texts::target_without_pointcloud
                                       : merge_texts::target_without_lsdx));
            target_project_.reset();
            break;
        case TargetOutcome::analysed:
            target_project_ = analysis.record;
            target_info_label_->setText(text_of(target_info_text(*target_project_)));
            set_colour(target_info_label_, green);
            break;
    }
    update_buttons();
}

// Sources found in one mode do not carry over to the other: the list is emptied, which also closes
// the buttons until a new search.
void ProjectMerger::on_mode_change(MergeMode mode) {
    merge_mode_ = mode;
    source_info_label_->setText(text_of(source_prompt(mode)));
    clear_sources();
    update_buttons();
}

// Unlike the target, a chosen source folder is not read at once; the search waits for its button.
void ProjectMerger::select_source() {
    const std::optional<QString> folder = dialogs_.choose_folder(
        window_, text_of(merge_texts::choose_source_title), source_dir_edit_->text());
    if (folder) {
        source_dir_edit_->setText(*folder);
    }
}

// Copies the entry, the mode and the target for the worker. The old sources are cleared only once
// the folder has proved to exist, so a mistyped path does not cost the user the present list.
void ProjectMerger::scan_source() {
    const std::string entry = to_utf8(source_dir_edit_->text());
    const QString error_title = text_of(merge_texts::box_error);
    if (!names_existing_folder(entry)) {
        dialogs_.error(window_, error_title, text_of(merge_texts::invalid_source));
        return;
    }
    clear_sources();
    lock_for_work();
    run_.start<FoundSources>(
        [entry, mode = merge_mode_, target = target_project_](const CancelRequest&) {
            // The records are collected on the worker and handed over with the outcome, since the
            // list may be filled only on the interface thread. The target is passed as a pointer
            // into the worker's own copy, or null when there is none.
            FoundSources found;
            found.search = search_sources(
                entry, mode, target ? &*target : nullptr,
                [&found](ProjectRecord record) { found.records.push_back(std::move(record)); });
            return found;
        },
        [this](FoundSources found) {
            end_work();
            show_sources(found);
        },
        [this] { end_work(); });
}

// Takes the result by plain reference so that its records can be moved into source_projects_.
void ProjectMerger::show_sources(FoundSources& found) {
    // Done before the outcome is looked at, so sources found before a search failed still appear
    // in the list.
    for (ProjectRecord& record : found.records) {
        add_source(std::move(record));
    }
    const SourceSearch& search = found.search;
    const QString error_title = text_of(merge_texts::box_error);
    switch (search.outcome) {
        case SearchOutcome::invalid_entry:  // the folder went between the check and the search
            dialogs_.error(window_, error_title, text_of(merge_texts::invalid_source));
            return;
        case SearchOutcome::failed:
            dialogs_.error(window_, error_title, text_of(search.error));
            return;
        case SearchOutcome::not_a_project:
            dialogs_.error(window_, error_title, text_of(merge_texts::no_project));
            break;
        case SearchOutcome::refused:
            dialogs_.error(window_, error_title, text_of(search.error));
            break;
        case SearchOutcome::searched:
            break;
    }
    // Outcomes that get this far rewrite the information line: the count found, then one line for
    // each skipped entry. Finding nothing turns the line red.
    std::string info = source_info_text(search.found);
    for (const std::string& line : search.skipped) {
        info += "\n" + line;
    }
    source_info_label_->setText(text_of(info));
    set_colour(source_info_label_, search.found > 0 ? green : red);
    update_buttons();
}

// Works out the text on the interface thread from the stored records. If that throws, the error is
// shown and the previous preview stays.
void ProjectMerger::show_preview() {
    if (!target_project_ || source_projects_.empty()) {
        return;
    }
    std::string text;
    try {
        text = merge_preview_text(*target_project_, source_projects_);
    } catch (const std::exception& error) {
        dialogs_.error(window_, text_of(merge_texts::box_error), text_of(error.what()));
        return;
    }
    preview_text_->setPlainText(text_of(text));
}

// The check comes first because the target is dereferenced and the question names the number of
// sources. Declining the question leaves the screen as it was.
void ProjectMerger::execute_merge() {
    if (!target_project_ || source_projects_.empty()) {
        return;
    }
    if (!dialogs_.question(window_, text_of(merge_texts::box_confirm),
                           text_of(merge_confirmation_question(source_projects_.size())))) {
        return;
    }
    processing_ = true;
    set_buttons_enabled(false);
    input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
    // Comes after the lock, which would otherwise disable this button with the rest.
    cancel_btn_->setEnabled(true);
    // Shared by the work and the observer's callbacks, so the totals filled in by the one are seen
    // by the other. Both use it on the worker, so it needs no lock.
    auto bytes = std::make_shared<MergeByteProgress>();
    // The worker gets copies: the screen's state stays the interface thread's.
    run_.start<MergeRunResult>(
        [target = *target_project_, sources = source_projects_, bytes,
         observer = run_observer(bytes)](const CancelRequest& cancel) {
            // Each source is counted on its own, so that source_bytes[source - 1] matches the
            // source in work. This happens on the worker because it may have to read the disk.
            for (const ProjectRecord& source : sources) {
                bytes->source_bytes.push_back(bytes_to_copy(target, {source}));
            }
            return run_merge(target, sources, observer, &cancel);
        },
        [this](MergeRunResult result) {
            // The screen stays locked until the box that closes the run has been closed.
            cancel_btn_->setEnabled(false);
            show_run_end(result);
            end_run();
            processing_ = false;
        },
        [this] {
            end_run();
            processing_ = false;
        });
}

// The way to block input for work that only reads or recovers; end_work is its counterpart. The
// cancel button is not kept, and processing_ is left alone.
void ProjectMerger::lock_for_work() {
    input_lock_.lock(this, {findChild<QWidget*>(QStringLiteral("back_button"))});
}

void ProjectMerger::end_work() {
    input_lock_.unlock();
}

void ProjectMerger::stop_run() {
    guarded("ProjectMerger::stop_run", [this] { ask_to_stop_run(run_, dialogs_, window_); });
}

// The buttons can open without asking update_buttons: a merge starts only with a target and at
// least one source, and the locked input keeps both in place until now.
void ProjectMerger::end_run() {
    cancel_btn_->setEnabled(false);
    input_lock_.unlock();
    set_buttons_enabled(true);
}

// Each report of the run is drawn on the interface thread, in the order the run made them.
RunObserver ProjectMerger::run_observer(const std::shared_ptr<MergeByteProgress>& bytes) {
    RunObserver observer;
    observer.on_text_cleared = [this] { run_.post([this] { preview_text_->clear(); }); };
    // The text is converted before posting, because the view may not outlive the call.
    observer.on_line = [this](std::string_view line) {
        run_.post([this, text = text_of(line) + QLatin1Char('\n')] { append_preview(text); });
    };
    // start_source runs before the post, on the worker, like add below. The posted callables carry
    // just finished numbers and texts and do not touch bytes.
    observer.on_progress = [this, bytes](const RunProgress& progress) {
        bytes->start_source(progress.label);
        run_.post([this, percent = progress.percent(), label = text_of(progress.label)] {
            set_progress(percent, label);
        });
    };
    observer.on_bytes_copied = [this, bytes](std::uint64_t copied) {
        auto [percent, label] = bytes->add(copied);
        run_.post([this, percent, label = text_of(label)] { set_progress(percent, label); });
    };
    observer.on_item_started = [this](std::size_t row) {
        run_.post([this, row] {
            update_project_status(static_cast<int>(row),
                                  record_status_text(RecordStatus::processing));
        });
    };
    // The source's lines are out: the end of the text is shown.
    observer.on_item_finished = [this](std::size_t row, RecordStatus status) {
        // Scrolling once per finished source is enough here; append_preview itself does not
        // scroll.
        run_.post([this, row, status] {
            update_project_status(static_cast<int>(row), record_status_text(status));
            preview_text_->verticalScrollBar()->setValue(
                preview_text_->verticalScrollBar()->maximum());
        });
    };
    return observer;
}

// Refreshes the target, then picks one of three boxes. It runs while the screen is still locked,
// so target_project_ is the target that was merged.
void ProjectMerger::show_run_end(const MergeRunResult& result) {
    if (result.end == RunEnd::done) {
        // The target line shows the target as the run left it.
        if (const TargetAnalysis again = analyze_merge_target(target_project_->path);
            again.outcome == TargetOutcome::analysed) {
            target_project_ = again.record;
            target_info_label_->setText(text_of(target_info_text(*target_project_)));
        }
    }
    const std::string_view title =
        result.cancelled ? merge_texts::box_cancelled : merge_texts::box_finished;
    // completed() is asked before the plain done: a run that is done but not completed gets the
    // warning instead. Other ends get the error box, which has its own title and text.
    if (result.completed()) {
        dialogs_.information(window_, text_of(title), text_of(merge_finished_text(result)));
    } else if (result.end == RunEnd::done) {
        // Merged and saved, but the run cannot be undone.
        dialogs_.warning(window_, text_of(title), text_of(merge_finished_text(result)));
    } else {
        dialogs_.error(window_, text_of(merge_texts::box_error), text_of(merge_error_text(result)));
    }
}

// The one rule for when preview and merge are open; to be called after each change to the target
// or the sources.
void ProjectMerger::update_buttons() {
    set_buttons_enabled(target_project_.has_value() && !source_projects_.empty());
}

void ProjectMerger::set_buttons_enabled(bool enabled) {
    merge_btn_->setEnabled(enabled);
    preview_btn_->setEnabled(enabled);
}

// Both are emptied together, since a row and its record share an index.
void ProjectMerger::clear_sources() {
    source_projects_.clear();
    source_list_->clear();
}

// Creating the item with the list as parent appends it there and gives the list ownership. The
// record is moved last, after its fields have been read, and lands at the index of the new row.
void ProjectMerger::add_source(ProjectRecord record) {
    auto* row = new QTreeWidgetItem(source_list_);
    row->setText(0, record_status_text(RecordStatus::ready));
    row->setText(1, text_of(record.name));
    row->setText(2, QString::number(record.scan_count));
    row->setText(3, QString::number(record.lsd_count));
    row->setText(4, QString::number(record.png_count));
    source_projects_.push_back(std::move(record));
}

// A row number outside the list gives no item and is ignored.
void ProjectMerger::update_project_status(int row, const QString& text) {
    QTreeWidgetItem* item = source_list_->topLevelItem(row);
    if (item == nullptr) {
        return;
    }
    item->setText(0, text);
}

// Inserts through a copy of the cursor, so the user's selection in the view is not replaced.
void ProjectMerger::append_preview(const QString& text) {
    QTextCursor cursor = preview_text_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void ProjectMerger::set_progress(double percent, const QString& label) {
    progress_->setValue(static_cast<int>(std::lround(percent * progress_steps_per_percent)));
    progress_label_->setText(label);
}

}  // namespace trelvane
