/*
 * Drives a BatchRenamer through its named widgets against project folders built in temporary
 * directories, and checks rows, log text, dialog boxes and the files on disk. A typical case
 * builds projects, searches, takes the row order from the folder listing, runs the batch and
 * compares. Search and run go on worker threads, so the helpers of Screen keep the event loop
 * running until busy() or processing() turns false. Answers must be queued before the click that
 * asks for them, because ScriptedDialogs fails the test on an empty queue. main() fixes the locale
 * before the first case.
 */
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "project/cleanup_list.h"
#include "project/paths.h"
#include "project/program_folder.h"
#include "screens/batch_renamer.h"
#include "tests/screens/held_run.h"
#include "tests/screens/scripted_dialogs.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unlistable.h"

using trelvane::BatchRenamer;
using trelvane::testing::make_project;
using trelvane::testing::pointcloud_of;
using trelvane::testing::scans_and_lsdx;
using trelvane::testing::sorted_entries;
using trelvane::testing::TempDir;
using trelvane::testing::tree_snapshot;
using trelvane::testing::with_scans;
using Box = ScriptedDialogs::Box;
namespace fs = std::filesystem;

namespace {

// The cluster name the screen shows, cleaned by the build's cluster_cleanup.txt as the screen
// loads it.
QString cleaned(const std::string& name) {
    // The expected name comes from the functions of the program itself, so a changed cleanup list
    // shifts the expectation along with the screen. These tests therefore check that the cleaned
    // name is shown, not the cleanup rules. Messages of the loader go to a stream nobody reads.
    std::vector<std::string> strings;
    std::ostringstream ignored;
    trelvane::load_cleanup_config(strings, trelvane::program_folder(), ignored);
    return q(trelvane::clean_cluster_name(name, strings).cluster_name);
}

// The given project names in the order the file system lists them.
std::vector<std::string> listed_among(const std::string& folder,
                                      const std::vector<std::string>& names) {
    // Walks the folder rather than `names`, which gives the result the folder's order. Entries not
    // asked for drop out, and so does a name that is not in the folder. Tests pick their rows by
    // index from this list, since the order in which they created the projects says nothing about
    // the listing.
    std::vector<std::string> order;
    for (const std::string& name : trelvane::list_folder(folder)) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            order.push_back(name);
        }
    }
    return order;
}

QString masked_clock(QString text) {
    // MultilineOption lets ^ match at the start of each line; without it only the first clock
    // would be masked. "[12:34:56] Gesamt: 3" becomes "[hh:mm:ss] Gesamt: 3", so a log can be
    // compared whatever the time of day.
    static const QRegularExpression clock(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "),
                                          QRegularExpression::MultilineOption);
    return text.replace(clock, QStringLiteral("[hh:mm:ss] "));
}

// What the screen shows at the moment a row's status changes.
struct Seen {
    // Index of the top-level item, counted from 0, while the number in `label` counts from 1.
    int row;
    QString status;
    int bar;
    QString label;
};

// The window of the program with the screen built into it, as the shell does it.
struct Screen {
    Screen() {
        auto* views = new QVBoxLayout(&window);
        views->setContentsMargins(0, 0, 0, 0);
        // The return callback only counts, so a test can tell a refused way back (0) from one that
        // was taken (1).
        screen = new BatchRenamer(
            &window, [this] { ++returns; }, {dialogs, trelvane::program_folder(), console},
            &window);
        views->addWidget(screen);
        window.show();
        // The slot runs directly inside the change, so it reads bar and label as they stand at
        // that moment. This pins the order of updates: the screen has to set both before it
        // changes the status. The signal comes for a change to any column of a listed row, not
        // just the status.
        QObject::connect(list(), &QTreeWidget::itemChanged, list(),
                         [this](QTreeWidgetItem* item, int) {
                             seen.push_back({list()->indexOfTopLevelItem(item), item->text(0),
                                             bar()->value(), label()->text()});
                         });
    }

    // Gives null when no child has both this object name and this type, so the names used below
    // must match those set in the screen.
    template <typename T>
    T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* entry() const { return find<QLineEdit>("main_dir_edit"); }
    QTreeWidget* list() const { return find<QTreeWidget>("project_list"); }
    QLabel* info() const { return find<QLabel>("info_label"); }
    QProgressBar* bar() const { return find<QProgressBar>("progress_bar"); }
    QLabel* label() const { return find<QLabel>("progress_label"); }
    QPlainTextEdit* log_view() const { return find<QPlainTextEdit>("log_view"); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QPushButton* process() const { return button("process_button"); }

    // The search goes on the worker thread: this waits for its end.
    void search(const std::string& folder) {
        // Replaces whatever the entry held; search_again() then searches the folder that stands
        // there, which may also have come from the browse button.
        entry()->setText(q(folder));
        search_again();
    }
    void search_again() {
        button("search_button")->click();
        // On a timeout the macro returns from this helper only: the calling test is marked as
        // failed but goes on. Questions about interrupted projects come up within this wait, so
        // their choices must be queued before the search.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 60000);
    }
    // The run goes on a worker thread: this waits for its end, with the event loop running.
    void process_answering(bool yes) {
        // Queued before the click, which brings up the question. The process button must be
        // enabled: a click on a disabled button does nothing, and the answer would stay in the
        // queue for the next question.
        dialogs.answers.push_back(yes);
        process()->click();
        // The condition is tested at once, so this relies on processing() being true by the time
        // click() returns. After a "no" no run starts and the wait ends immediately.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }
    // Each row as "status|project|cluster|scans".
    QStringList rows() const {
        // Built from the cell texts alone, so colours do not show here; a test for them has to
        // look at the items.
        QStringList result;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list()->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < list()->columnCount(); ++c) {
                cells << item->text(c);
            }
            result << cells.join(QLatin1Char('|'));
        }
        return result;
    }

    // Members are destroyed in reverse order. `dialogs` and `console` stand before `window`, so
    // they outlive the window and the screen it owns as a child, which keeps using them.
    ScriptedDialogs dialogs;
    std::ostringstream console;
    QWidget window;
    BatchRenamer* screen = nullptr;
    int returns = 0;
    std::vector<Seen> seen;
};

// Must put the cells together exactly as Screen::rows() does, with the same separator and column
// order. The name goes in unescaped, so this does not fit a project whose name the screen shows in
// escaped form.
QString row(const char* status, const std::string& name, int scans) {
    return QString::fromUtf8(status) + QLatin1Char('|') + q(name) + QLatin1Char('|') +
           cleaned(name) + QLatin1Char('|') + QString::number(scans);
}

// The text has no singular: for one project it reads "1 Projekte".
QString question(int count) {
    return QStringLiteral(
               "Möchten Sie wirklich %1 Projekte verarbeiten?\n\nEin Backup der "
               "LSDX-Dateien wird automatisch erstellt.")
        .arg(count);
}

}  // namespace

// QtTest runs the private slots as test cases, calls cleanup() after each, and takes the data rows
// of a case from the slot of the same name with "_data" at its end. The class has no fields, so
// cases share nothing through it.
class TestBatchRenamer : public QObject {
    Q_OBJECT

  private slots:
    // By the time this runs, the locals of the test function are gone, its Screen among them.
    // Retrying gives the event loop time for windows whose deletion is only posted.
    void cleanup() {
        // Every case leaves the application as it found it: no window, no box left open.
        QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void construction() {
        const Screen screen;
        QCOMPARE(screen.window.windowTitle(), QStringLiteral("Trelvane Batch Renamer"));
        QCOMPARE(screen.window.size(), QSize(900, 700));
        QCOMPARE(screen.window.minimumSize(), QSize(800, 600));
        QVERIFY(screen.entry()->text().isEmpty());
        const QTreeWidgetItem* heading = screen.list()->headerItem();
        const QStringList headings = {QStringLiteral("Status"), QStringLiteral("Projekt"),
                                      QStringLiteral("Clustername"), QStringLiteral("Scans")};
        // Pixels, in the order of the headings above.
        const int widths[] = {100, 250, 150, 80};
        QCOMPARE(screen.list()->columnCount(), 4);
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(heading->text(c), headings[c]);
            QCOMPARE(screen.list()->columnWidth(c), widths[c]);
        }
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QCOMPARE(screen.info()->text(), QStringLiteral("Wählen Sie ein Hauptverzeichnis und "
                                                       "klicken Sie auf 'Projekte suchen'."));
        QCOMPARE(screen.bar()->minimum(), 0);
        QCOMPARE(screen.bar()->maximum(), 100);
        QCOMPARE(screen.bar()->value(), 0);
        QVERIFY(screen.label()->text().isEmpty());
        QVERIFY(screen.log_view()->isReadOnly());
        QVERIFY(screen.log_view()->toPlainText().isEmpty());
        QCOMPARE(screen.log_view()->font().pointSize(), 9);
        // Processing stays locked until a search has found something; the buttons checked below
        // are usable from the start.
        QVERIFY(!screen.process()->isEnabled());
        QVERIFY(!screen.screen->processing());
        // The pointer is tested before isEnabled(), so a missing button fails with its name
        // instead of crashing the test.
        for (const char* name : {"back_button", "browse_button", "search_button", "quit_button"}) {
            QVERIFY2(screen.button(name) && screen.button(name)->isEnabled(), name);
        }
    }

    // The list prefers the height of 10 rows under its headings, the log view that of 10 lines
    // of its font; both may grow with the window.
    void list_and_log_view_prefer_ten_rows() {
        const Screen screen;
        QTreeWidget* list = screen.list();
        // The rows are here only to be measured. They carry a single text, since the height does
        // not depend on the other columns being filled.
        for (int i = 0; i < 10; ++i) {
            list->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Ausstehend")}));
        }
        const int row = list->visualItemRect(list->topLevelItem(0)).height();
        QVERIFY(row > 0);
        // What is left of the preferred height without the frame at top and bottom and the
        // headings. With a frame of 1, headings of 24 and rows of 20, a hint of 226 leaves 200,
        // exactly ten rows; 180 to 220 would pass.
        const int rows_room =
            list->sizeHint().height() - 2 * list->frameWidth() - list->header()->height();
        QVERIFY2(std::abs(rows_room - 10 * row) <= row,
                 qPrintable(QStringLiteral("%1 for rows of %2").arg(rows_room).arg(row)));

        const QPlainTextEdit* log = screen.log_view();
        const int line = log->fontMetrics().lineSpacing();
        // The same sum without headings. The tolerance of one line leaves room for the margin the
        // document keeps around its text: at a line spacing of 15, anything from 135 to 165
        // passes.
        const int lines_room = log->sizeHint().height() - 2 * log->frameWidth();
        QVERIFY2(std::abs(lines_room - 10 * line) <= line,
                 qPrintable(QStringLiteral("%1 for lines of %2").arg(lines_room).arg(line)));
    }

    // An entry that links to a project outside the main folder is no row: its line goes to the
    // log view at the search and again, from the summary log, when the run starts.
    void entry_linking_out_of_the_main_folder_is_skipped_with_a_line() {
        const TempDir dir;
        // The main folder is a subfolder of the temporary one, so that the link's target can lie
        // outside it and still be removed with the rest.
        const std::string main = dir / "haupt";
        make_project(main, "Halle", with_scans(1));
        const std::string outside = make_project(dir / "fremd", "Fremd", with_scans(2));
        std::filesystem::create_symlink(outside, main + "/Fremd");
        const std::vector<std::string> outside_before = tree_snapshot(dir / "fremd");
        Screen screen;
        screen.search(main);

        QCOMPARE(screen.rows(), QStringList{row("Ausstehend", "Halle", 1)});
        // The line names the link inside the main folder, not the project it points to.
        const QString skipped = QStringLiteral("Übersprungen: ") + q(main) +
                                QStringLiteral(
                                    "/Fremd ist ein Verweis auf einen Ordner "
                                    "außerhalb des Hauptordners");
        QVERIFY2(screen.log_view()->toPlainText().contains(skipped),
                 qPrintable(screen.log_view()->toPlainText()));

        screen.process_answering(true);
        QTRY_VERIFY(!screen.screen->processing());
        screen.dialogs.boxes.clear();
        QVERIFY2(screen.log_view()->toPlainText().contains(skipped),
                 qPrintable(screen.log_view()->toPlainText()));
        // Neither the search nor the run may have reached through the link into the real project.
        QCOMPARE(tree_snapshot(dir / "fremd"), outside_before);
    }

    void search_lists_projects_in_listing_order_and_an_empty_search_clears_them() {
        const TempDir main;
        const std::vector<std::string> names = {"Halle_Scan", "Keller", "Dach"};
        for (const std::string& name : names) {
            make_project(main.path(), name, with_scans(2));
        }
        // Neither a folder without a point cloud nor a plain file counts as a project, so the info
        // line below still says 3.
        trelvane::testing::make_folder(main / "Ohne_Punktwolke");
        trelvane::testing::write_file(main / "notiz.txt", "kein Projekt");
        Screen screen;
        screen.search(main.path());

        QStringList expected;
        for (const std::string& name : listed_among(main.path(), names)) {
            expected << row("Ausstehend", name, 2);
        }
        QCOMPARE(screen.rows(), expected);
        QCOMPARE(screen.info()->text(), QStringLiteral("3 Trelvane-Projekte gefunden."));
        QVERIFY(screen.process()->isEnabled());

        // Browsing fills the entry and leaves the list alone until the next search.
        const TempDir empty;
        // The chooser takes its answer from this queue, so it must be filled before the click.
        screen.dialogs.folders.push_back(q(empty.path()));
        screen.button("browse_button")->click();
        QCOMPARE(screen.entry()->text(), q(empty.path()));
        QCOMPARE(screen.rows(), expected);
        // The chooser opened at the folder that stood in the entry.
        QVERIFY(screen.dialogs.folder_starts == std::vector<QString>{q(main.path())});

        // Searches the folder that browsing put into the entry. It holds no project, so the old
        // rows must go and processing must be locked again.
        screen.search_again();
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QCOMPARE(screen.info()->text(), QStringLiteral("Keine Trelvane-Projekte gefunden."));
        QVERIFY(!screen.process()->isEnabled());

        // A folder that does not exist brings an error box and no new result: the info line still
        // shows the outcome of the empty search before it, and bar and log stay untouched.
        screen.search("/kein/ordner");
        QCOMPARE(screen.dialogs.boxes.back(),
                 box("error", "Fehler",
                     QStringLiteral("Bitte wählen Sie ein gültiges Hauptverzeichnis aus.")));
        QCOMPARE(screen.info()->text(), QStringLiteral("Keine Trelvane-Projekte gefunden."));
        QCOMPARE(screen.bar()->value(), 0);
        QVERIFY(screen.log_view()->toPlainText().isEmpty());
    }

    void answering_no_leaves_everything_as_it_was() {
        const TempDir main;
        make_project(main.path(), "Halle", with_scans(2));
        Screen screen;
        screen.search(main.path());
        // Taken after the search, so the comparison at the end covers only what the refused run
        // might have done.
        const auto before = tree_snapshot(main.path());
        const QStringList rows = screen.rows();

        screen.process_answering(false);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0], box("question", "Bestätigung", question(1)));
        QCOMPARE(screen.rows(), rows);
        QVERIFY(screen.process()->isEnabled());
        QVERIFY(screen.log_view()->toPlainText().isEmpty());
        // The rows are compared above; this also rules out a status that changed for a moment and
        // was set back.
        QVERIFY(screen.seen.empty());
        QVERIFY(tree_snapshot(main.path()) == before);
    }

    void cancel_takes_back_the_project_in_work_and_leaves_the_rest() {
        const TempDir main;
        for (const std::string name : {"Halle", "Keller", "Dach"}) {
            make_project(main.path(), name, with_scans(3));
        }
        Screen screen;
        screen.search(main.path());
        const std::vector<std::string> order =
            listed_among(main.path(), {"Halle", "Keller", "Dach"});
        // The roles follow the listing order, because the run takes the projects in the order of
        // the rows: the first is finished, the second is in work when the cancel comes, the third
        // is not begun.
        const std::string done = main / order[0];
        const std::string in_work = main / order[1];
        const std::string untouched = main / order[2];
        // The project in work is compared by its scans and LSDX alone, the untouched one by its
        // whole tree: a project that was started may keep other traces of the run, one that was
        // not begun may not.
        const std::vector<std::string> in_work_before = scans_and_lsdx(in_work);
        const std::vector<std::string> untouched_before = tree_snapshot(untouched);
        // Held once the second project's first scan stands under its temporary name.
        HeldRun held([scan = pointcloud_of(in_work) + "/1.lsd"] { return !fs::exists(scan); });
        // The condition stays false during the whole first project, since the second one's 1.lsd
        // is still in place. `held` is declared after `screen` and so destroyed before it: a check
        // that fails while the worker is blocked frees the worker first.
        screen.screen->set_step_hook(held.hook());

        // process_answering() cannot be used here: it would wait for the end of a run that is
        // about to be held.
        screen.dialogs.answers.push_back(true);
        screen.process()->click();
        QVERIFY(held.wait_until_held());
        // Ten ticks while the worker stands still show that the run does not block the event loop.
        QCOMPARE(timer_ticks(), 10);
        QVERIFY(screen.screen->processing());
        for (const char* name :
             {"process_button", "search_button", "browse_button", "quit_button"}) {
            QVERIFY2(!screen.button(name)->isEnabled(), name);
        }
        QVERIFY(!screen.entry()->isEnabled());
        // The way back stays clickable during a run but is refused with a box, so the callback
        // count remains 0.
        QVERIFY(screen.button("back_button")->isEnabled());
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 0);
        QVERIFY(screen.button("cancel_button")->isEnabled());
        screen.dialogs.answers.push_back(true);
        // The cancel is confirmed while the worker is still held. Released first, the run could
        // finish the second project, or even the third, before the request reached it.
        screen.button("cancel_button")->click();
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);

        // Box 0 is the question that started the run, box 1 the refused way back, box 2 the
        // question about the cancel.
        QCOMPARE(screen.dialogs.boxes[2],
                 box("question", "Bestätigung", QStringLiteral("Lauf abbrechen?")));
        const Box& end = screen.dialogs.boxes.back();
        QCOMPARE(end.kind, QStringLiteral("information"));
        QCOMPARE(end.title, QStringLiteral("Batch-Verarbeitung abgebrochen"));
        // The four counts add up to the three projects: 1 done, 0 failed, 1 taken back, 1 not
        // begun. Only the beginning is compared, so whatever follows the counts is left open.
        QVERIFY2(
            end.text.startsWith(QStringLiteral("Abgebrochen!\n\nErfolgreich: 1\nFehlgeschlagen: "
                                               "0\nZurückgesetzt: 1\nNicht begonnen: 1\n")),
            qPrintable(end.text));
        QCOMPARE(screen.rows(),
                 (QStringList{row("✓ Erfolgreich", order[0], 3), row("⊘ Abgebrochen", order[1], 3),
                              row("Ausstehend", order[2], 3)}));
        QCOMPARE(screen.label()->text(), QStringLiteral("Abgebrochen"));
        QVERIFY(masked_clock(screen.log_view()->toPlainText())
                    .contains(QStringLiteral("=== ABGEBROCHEN ===\n[hh:mm:ss] Gesamt: 3\n")));
        // One project is still pending, yet processing stays locked until a new search has read
        // the folder again.
        QVERIFY(!screen.process()->isEnabled());
        QVERIFY(!screen.button("cancel_button")->isEnabled());
        QVERIFY(screen.button("search_button")->isEnabled());
        QVERIFY(screen.entry()->isEnabled());

        // A finished project has its scans named after the folder: 1.lsd of "Halle" is now
        // Halle_01.lsd, and the old name is gone.
        QVERIFY(fs::exists(pointcloud_of(done) + "/" + order[0] + "_01.lsd"));
        QVERIFY(!fs::exists(pointcloud_of(done) + "/1.lsd"));
        QVERIFY(scans_and_lsdx(in_work) == in_work_before);
        QVERIFY(tree_snapshot(untouched) == untouched_before);
        // The counts must also reach the log in the main folder, not just the box.
        const std::string summary = trelvane::testing::read_file(main / "batch_summary.log");
        QVERIFY(summary.find("Zurückgesetzt: 1") != std::string::npos);
        QVERIFY(summary.find("Nicht begonnen: 1") != std::string::npos);
    }

    void run_shows_each_step_while_it_goes() {
        const TempDir main;
        const std::vector<std::string> names = {"Halle_Scan", "Keller", "Dach", "Hof"};
        for (const std::string& name : names) {
            make_project(main.path(), name, with_scans(2));
        }
        Screen screen;
        screen.search(main.path());
        const std::vector<std::string> order = listed_among(main.path(), names);
        // The way back is tried in the middle of the run, as soon as the first line shows.
        bool tried_back = false;
        QObject::connect(screen.log_view(), &QPlainTextEdit::textChanged, screen.log_view(), [&] {
            if (!tried_back && !screen.log_view()->toPlainText().isEmpty()) {
                // Set before the click, so neither later lines nor one that arrives during the
                // click press the button again; exactly one warning is expected below.
                tried_back = true;
                QVERIFY(screen.screen->processing());
                screen.button("back_button")->click();
            }
        });

        screen.process_answering(true);

        std::vector<Seen> expected_seen;
        QString view;
        // Builds the expected log view in the form masked_clock() gives. An empty message still
        // gets its clock, so a blank line reads "[hh:mm:ss] " with a space at its end, and the
        // last line ends in a line break like the others.
        const auto line = [&view](const QString& message) {
            view += QStringLiteral("[hh:mm:ss] ") + message + QLatin1Char('\n');
        };
        for (const QString& message :
             {QStringLiteral("=== Batch-Verarbeitung gestartet ==="),
              QStringLiteral("Hauptverzeichnis: ") + q(main.path()),
              QStringLiteral("Anzahl Projekte: 4"),
              QStringLiteral("Batch-Log: ") + q(main / "batch_summary.log"), QString()}) {
            line(message);
        }
        for (int i = 0; i < 4; ++i) {
            // The bar shows the share of projects finished before this one. For the third, i = 2
            // gives 50 beside the label "Verarbeite 3/4". Both changes of a row expect the same
            // value, so the bar may move on only after the success is shown.
            const QString label = QStringLiteral("Verarbeite %1/4: ").arg(i + 1) + q(order[i]);
            expected_seen.push_back({i, QStringLiteral("Verarbeite..."), 25 * i, label});
            expected_seen.push_back({i, QStringLiteral("✓ Erfolgreich"), 25 * i, label});
            line(QStringLiteral("--- Projekt: ") + q(order[i]) + QStringLiteral(" ---"));
            line(QStringLiteral("✓ ") + q(order[i]) + QStringLiteral(" erfolgreich verarbeitet"));
            line(QString());
        }
        for (const char* message :
             {"=== ZUSAMMENFASSUNG ===", "Gesamt: 4", "Erfolgreich: 4", "Fehlgeschlagen: 0"}) {
            line(QString::fromUtf8(message));
        }
        // QCOMPARE leaves the test when the sizes differ, so the loop below cannot index past the
        // end of `seen`.
        QCOMPARE(screen.seen.size(), expected_seen.size());
        for (std::size_t i = 0; i < expected_seen.size(); ++i) {
            QCOMPARE(screen.seen[i].row, expected_seen[i].row);
            QCOMPARE(screen.seen[i].status, expected_seen[i].status);
            QCOMPARE(screen.seen[i].bar, expected_seen[i].bar);
            QCOMPARE(screen.seen[i].label, expected_seen[i].label);
        }
        // The whole view is compared, so a line too many, too few or out of order fails here.
        QCOMPARE(masked_clock(screen.log_view()->toPlainText()), view);
        QCOMPARE(screen.bar()->value(), 100);
        QCOMPARE(screen.label()->text(), QStringLiteral("Fertig"));
        QStringList rows;
        for (const std::string& name : order) {
            rows << row("✓ Erfolgreich", name, 2);
        }
        QCOMPARE(screen.rows(), rows);

        // Without this, a slot that never fired would go unnoticed, as the checks inside it would
        // not have run.
        QVERIFY(tried_back);
        QCOMPARE(screen.returns, 0);
        // The question at the start, the refused way back and the report at the end, in this
        // order.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{3});
        QCOMPARE(screen.dialogs.boxes[1],
                 box("warning", "Warnung",
                     QStringLiteral("Bitte warten Sie, bis die Verarbeitung abgeschlossen ist.")));
        QCOMPARE(screen.dialogs.boxes[2],
                 box("information", "Batch-Verarbeitung abgeschlossen",
                     QStringLiteral("Verarbeitung abgeschlossen!\n\nErfolgreich: 4\n"
                                    "Fehlgeschlagen: 0\n\nDetails siehe: ") +
                         q(main / "batch_summary.log")));
        QVERIFY(!screen.screen->processing());
        QVERIFY(!screen.process()->isEnabled());
        // The same button that was refused during the run now works, so the count goes from 0 to
        // 1.
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 1);
    }

    void failed_project_row_is_red() {
        const TempDir main;
        make_project(main.path(), "Gut", with_scans(1));
        const std::string broken = make_project(main.path(), "Kaputt", with_scans(1));
        // Leaves the project with an LSDX that does not parse: it is meant to fail in the run,
        // next to one that succeeds.
        trelvane::testing::write_file(pointcloud_of(broken) + "/Kaputt.lsdx", "<kein xml");
        Screen screen;
        screen.search(main.path());
        screen.process_answering(true);

        for (int i = 0; i < screen.list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = screen.list()->topLevelItem(i);
            // The row is told by its name, since the listing may put either project first.
            const bool failed = item->text(1) == QStringLiteral("Kaputt");
            QCOMPARE(item->text(0),
                     failed ? QStringLiteral("✗ Fehler") : QStringLiteral("✓ Erfolgreich"));
            for (int column = 0; column < screen.list()->columnCount(); ++column) {
                // Checks both ways: each cell of the failed row is red, and no cell of the other
                // one is.
                QCOMPARE(item->foreground(column).color() == QColor(Qt::red), failed);
            }
        }
    }

    void project_whose_name_the_lsdx_cannot_hold_fails_alone_and_shows_escaped() {
        const TempDir main;
        // The hex escape ends at "[", which is no hex digit, so the name holds one escape
        // character followed by "[2Jlle". Printed raw, that would be a control sequence for a
        // terminal.
        const std::string odd_name = "Ha\x1b[2Jlle";
        const std::string odd = make_project(main.path(), odd_name, with_scans(1));
        make_project(main.path(), "Gut", with_scans(1));
        const std::vector<std::string> odd_before = trelvane::testing::tree_snapshot(odd);
        Screen screen;
        // The slash at the end of the folder must make no difference to the names in the rows.
        screen.search(main.path() + "/");
        screen.process_answering(true);

        QStringList statuses;
        for (int i = 0; i < screen.list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = screen.list()->topLevelItem(i);
            statuses << item->text(1) + QLatin1Char('=') + item->text(0);
        }
        // Sorted because the listing order is not fixed; "Gut" then comes before "Ha".
        statuses.sort();
        QCOMPARE(statuses, (QStringList{QStringLiteral("Gut=✓ Erfolgreich"),
                                        QStringLiteral("Ha\\x1b[2Jlle=✗ Fehler")}));
        QVERIFY(trelvane::testing::tree_snapshot(odd) == odd_before);  // not even a log
        const QString view = screen.log_view()->toPlainText();
        // The view must hold the escaped spelling, a backslash followed by x1b, and nowhere the
        // raw character.
        QVERIFY(!view.contains(QChar(0x1b)));
        QVERIFY2(view.contains(QStringLiteral("✗ Fehler bei Ha\\x1b[2Jlle: Der Ordnername "
                                              "\"Ha\\x1b[2Jlle\" enthält Steuerzeichen")),
                 qPrintable(view));
    }

    void numeric_project_names_stay_text() {
        const TempDir main;
        // Read as a number, "007" would lose its zeros. Both names must come through search and
        // run letter by letter.
        for (const char* name : {"2023_01", "007"}) {
            make_project(main.path(), name, with_scans(1));
        }
        Screen screen;
        screen.search(main.path());
        const std::vector<std::string> order = listed_among(main.path(), {"2023_01", "007"});
        QCOMPARE(screen.rows(),
                 QStringList({row("Ausstehend", order[0], 1), row("Ausstehend", order[1], 1)}));

        screen.process_answering(true);

        QCOMPARE(screen.rows(), QStringList({row("✓ Erfolgreich", order[0], 1),
                                             row("✓ Erfolgreich", order[1], 1)}));
    }

    void summary_log_that_cannot_be_opened_frees_the_screen() {
        const TempDir main;
        make_project(main.path(), "Halle", with_scans(2));
        Screen screen;
        screen.search(main.path());
        // A folder of that name makes opening the log fail for any user, root included. It is
        // created before the snapshot, so it belongs to the state that must not change.
        trelvane::testing::make_folder(main / "batch_summary.log");
        const auto before = tree_snapshot(main.path());

        screen.process_answering(true);

        // The question and the error, but no report, since the run ended before the first project.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[1],
                 box("error", "Fehler",
                     QStringLiteral("Das Batch-Log kann im Hauptverzeichnis ") + q(main.path()) +
                         QStringLiteral(" nicht angelegt werden:\nLogdatei kann nicht geöffnet "
                                        "werden: ") +
                         q(main / "batch_summary.log") +
                         QStringLiteral(" (Ist ein Verzeichnis)\nKein Projekt wurde verändert.")));
        QVERIFY(!screen.screen->processing());
        // Unlike after a run that went through, processing stays available: no project was
        // touched, and the rows are still pending.
        QVERIFY(screen.process()->isEnabled());
        QCOMPARE(screen.rows(), QStringList({row("Ausstehend", "Halle", 2)}));
        QVERIFY(tree_snapshot(main.path()) == before);
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 1);
    }

    // A project with the journal of an interrupted run among others: the search asks for it
    // before anything else; a recovered project becomes an ordinary row read anew, one left
    // alone stays marked and the run skips it.
    void interrupted_project_is_asked_for_during_the_search_data() {
        // `choice` is the label of the button to press, `done` the beginning of the box that
        // reports the recovery, and `first_lsd` a file that must exist once the search has ended.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("first_lsd");
        QTest::newRow("Zurückrollen")
            << QStringLiteral("Zurückrollen") << QStringLiteral("Zurückgerollt: ")
            << QStringLiteral("1.lsd");
        QTest::newRow("Abschließen")
            << QStringLiteral("Abschließen") << QStringLiteral("Abgeschlossen: ")
            << QStringLiteral("B_01.lsd");
        // The empty `done` doubles as the sign that nothing is recovered. B_01.lsd is expected
        // here too, because the interrupted run had already given that scan its new name.
        QTest::newRow("Abbrechen")
            << QStringLiteral("Abbrechen") << QString() << QStringLiteral("B_01.lsd");
    }
    void interrupted_project_is_asked_for_during_the_search() {
        QFETCH(QString, choice);
        QFETCH(QString, done);
        QFETCH(QString, first_lsd);
        const TempDir main;
        const std::vector<std::string> names = {"A", "B", "C"};
        for (const std::string& name : names) {
            make_project(main.path(), name, with_scans(2));
        }
        // B_01.lsd under its new name, 2.lsd under its temporary one: one ".lsd" entry.
        trelvane::testing::interrupt_project_rename(main / "B", 3);
        const std::string journal = main / "B/.trelvane-lauf.journal";
        const bool recovers = !done.isEmpty();
        Screen screen;
        // Must be in the queue before the search, which asks while it is still going on.
        screen.dialogs.choices.push_back(choice);
        screen.search(main.path());

        // A recovery adds its report to the question; leaving the project alone adds nothing.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{recovers ? 2u : 1u});
        const Box& asked = screen.dialogs.boxes[0];
        QCOMPARE(asked.kind, QStringLiteral("choice"));
        QCOMPARE(asked.title, QStringLiteral("Unterbrochener Lauf gefunden"));
        // The state of the interrupted project in numbers: 2 + 1 + 1 makes the 4 planned files.
        QVERIFY2(asked.text.contains(QStringLiteral(
                     "\nDateien: 4 geplant, 2 unter altem Namen, 1 unter temporärem Namen, 1 "
                     "unter neuem Namen\n")),
                 qPrintable(asked.text));
        // The order of the buttons counts: ScriptedDialogs takes the last one as the way out.
        QVERIFY(asked.text.endsWith(QStringLiteral("\n[Zurückrollen|Abschließen|Abbrechen]")));
        if (recovers) {
            QCOMPARE(screen.dialogs.boxes[1].title, QStringLiteral("Info"));
            QVERIFY(screen.dialogs.boxes[1].text.startsWith(done));
        }
        // The journal goes with a successful recovery and stays when the project is left alone, so
        // the interruption remains on record.
        QCOMPARE(trelvane::testing::exists(journal), !recovers);
        QVERIFY(
            trelvane::testing::exists(pointcloud_of(main / "B") + "/" + first_lsd.toStdString()));
        QStringList rows;
        for (const std::string& name : listed_among(main.path(), names)) {
            // A recovered B has its 2 scans again. Left alone it counts 1, because the other scan
            // still has its temporary name and is not seen as an ".lsd" file.
            rows << (name != "B" ? row("Ausstehend", name, 2)
                     : recovers  ? row("Ausstehend", name, 2)
                                 : row("⚠ Unterbrochen", name, 1));
        }
        QCOMPARE(screen.rows(), rows);
        QCOMPARE(screen.info()->text(), QStringLiteral("3 Trelvane-Projekte gefunden."));
        QVERIFY(screen.process()->isEnabled());

        // Read after the search and before the run, as the search may have renamed files during a
        // recovery.
        const std::vector<std::string> left_alone = sorted_entries(pointcloud_of(main / "B"));
        screen.process_answering(true);

        // The separators on both sides pick the row by its whole project name, so a "B" inside
        // another cell does not match.
        QCOMPARE(
            screen.rows().filter(QStringLiteral("|B|")),
            QStringList{recovers ? row("✓ Erfolgreich", "B", 2) : row("⚠ Unterbrochen", "B", 1)});
        // A project that stays marked counts as failed although the run only skips it: 2 and 1
        // instead of 3 and 0.
        QCOMPARE(screen.dialogs.boxes.back().text,
                 QStringLiteral("Verarbeitung abgeschlossen!\n\nErfolgreich: %1\n"
                                "Fehlgeschlagen: %2\n\nDetails siehe: ")
                         .arg(recovers ? 3 : 2)
                         .arg(recovers ? 0 : 1) +
                     q(main / "batch_summary.log"));
        // A recovered project goes through the run like the others, so its second scan is now
        // B_02.lsd. This holds after rolling back as well as after completing.
        if (recovers) {
            QVERIFY(trelvane::testing::exists(pointcloud_of(main / "B") + "/B_02.lsd"));
        } else {
            QVERIFY(sorted_entries(pointcloud_of(main / "B")) == left_alone);
            QVERIFY(trelvane::testing::exists(journal));
        }
    }

    // A recovery that fails is told in the "Fehler" box; the project stays marked and the run
    // leaves it alone.
    void failed_recovery_keeps_the_project_marked() {
        // Only root may set the immutable attribute. Permission bits would not do instead, since
        // root is not bound by them.
        if (geteuid() != 0) {
            QSKIP("needs root to make the point-cloud folder immutable");
        }
        const TempDir main;
        for (const char* name : {"A", "B"}) {
            make_project(main.path(), name, with_scans(2));
        }
        trelvane::testing::interrupt_project_rename(main / "B", 3);
        const std::string pointcloud = pointcloud_of(main / "B");
        const std::vector<std::string> before = sorted_entries(pointcloud);
        Screen screen;
        screen.dialogs.choices.push_back(QStringLiteral("Zurückrollen"));
        trelvane::testing::set_immutable(pointcloud, true);
        screen.search(main.path());
        // Lifted right after the search, which is where the recovery runs. The run below then
        // leaves B alone because of its mark and not because of the lock, and the temporary folder
        // can be removed.
        trelvane::testing::set_immutable(pointcloud, false);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[1].kind, QStringLiteral("error"));
        QCOMPARE(screen.dialogs.boxes[1].title, QStringLiteral("Fehler"));
        QVERIFY2(screen.dialogs.boxes[1].text.startsWith(
                     QStringLiteral("Wiederherstellung fehlgeschlagen: ")),
                 qPrintable(screen.dialogs.boxes[1].text));
        QVERIFY2(screen.dialogs.boxes[1].text.contains(q(pointcloud)),
                 qPrintable(screen.dialogs.boxes[1].text));
        QVERIFY(screen.rows().contains(row("⚠ Unterbrochen", "B", 1)));
        // The failed attempt must leave each file under the name it had, with the interrupted
        // state intact.
        QVERIFY(sorted_entries(pointcloud) == before);

        // One marked project does not stop the others: A is processed as usual.
        screen.process_answering(true);
        QVERIFY(screen.rows().contains(row("⚠ Unterbrochen", "B", 1)));
        QVERIFY(screen.rows().contains(row("✓ Erfolgreich", "A", 2)));
        QVERIFY(trelvane::testing::exists(main / "B/.trelvane-lauf.journal"));
    }

    void folder_that_cannot_be_listed_keeps_what_was_found() {
        const TempDir main;
        for (const char* name : {"A", "B", "C", "Gesperrt"}) {
            make_project(main.path(), name, with_scans(1));
        }
        // Without its expected point-cloud folder the search has to list the locked folder.
        std::filesystem::rename(pointcloud_of(main / "Gesperrt"), main / "Gesperrt/Alt_PointCloud");
        // The search works through the listing and stops at the locked folder, so only projects
        // listed before it can become rows. With the order B, Gesperrt, A, C that is B alone; with
        // Gesperrt first there are none.
        QStringList before_lock;
        for (const std::string& name : trelvane::list_folder(main.path())) {
            if (name == "Gesperrt") {
                break;
            }
            before_lock << row("Ausstehend", name, 1);
        }
        Screen screen;
        screen.search(main.path());
        // All four are found while the folder can be read, so a point-cloud folder under another
        // name still makes a project.
        QCOMPARE(screen.info()->text(), QStringLiteral("4 Trelvane-Projekte gefunden."));
        {
            // The block keeps the lock to this one search; outside it the folder has to be
            // readable again for clean-up.
            const trelvane::testing::UnlistableFolder locked(main / "Gesperrt");
            screen.search_again();
        }
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].title, QStringLiteral("Fehler"));
        QCOMPARE(
            screen.dialogs.boxes[0].text,
            QStringLiteral("Fehler bei der Projektsuche:\nOrdner kann nicht gelesen werden: ") +
                q(main / "Gesperrt") + QStringLiteral(" (Keine Berechtigung)"));
        // The rows are those of the search that broke off, while the info line below still holds
        // the count of the one before it.
        QCOMPARE(screen.rows(), before_lock);
        QCOMPARE(screen.info()->text(), QStringLiteral("4 Trelvane-Projekte gefunden."));
        QVERIFY(screen.process()->isEnabled());

        // The main folder itself unlistable: no rows, so the run has nothing to do.
        {
            const trelvane::testing::UnlistableFolder locked(main.path());
            screen.search_again();
        }
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QVERIFY(screen.process()->isEnabled());
        // Clicked directly, with no answer queued: without rows there must be no question, just
        // the box, and no run to wait for.
        screen.process()->click();
        QCOMPARE(screen.dialogs.boxes.back(),
                 box("information", "Info", QStringLiteral("Keine Projekte zum Verarbeiten.")));
    }
};

int main(int argc, char** argv) {
    // Has to exist before the first widget, and before the locale is set below, since its
    // constructor would override that setting.
    QApplication app(argc, argv);
    // Qt set the locale from the environment; the tests must not depend on it.
    std::setlocale(LC_ALL, "C.UTF-8");
    // Widgets take the default locale when they are created, so this must come before the first
    // Screen.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestBatchRenamer test;
    // The result is nonzero when a test failed, which the caller sees as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "test_batch_renamer.moc"
