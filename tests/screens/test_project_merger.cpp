/*
 * Runs the merger screen against real project folders in temporary directories and checks both
 * what it shows and what a merge leaves on disk. The Screen struct puts the screen into a window
 * of its own, with scripted dialogs that record the boxes and note what stood behind them.
 * Analyses, searches and merges run on a worker thread, so its helpers click and then wait until
 * busy() or processing() is false again. A merge test makes the projects, analyses the target,
 * searches the sources, queues the answer to the question and then starts the run.
 */
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal_file.h"
#include "merge/merge_preview.h"
#include "merge/merge_projects.h"
#include "project/discovery.h"
#include "project/lsdx_document.h"
#include "project/platform_seam.h"
#include "screens/project_merger.h"
#include "tests/screens/held_run.h"
#include "tests/screens/scripted_dialogs.h"
#include "tests/screens/watching_dialogs.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

using trelvane::ProjectMerger;
using trelvane::testing::make_folder;
using trelvane::testing::make_project;
using trelvane::testing::ProjectShape;
using trelvane::testing::TempDir;
using trelvane::testing::with_scans;
using Box = ScriptedDialogs::Box;

namespace fs = std::filesystem;

namespace {

Box error_box(const char* text) {
    return box("error", "Fehler", QString::fromUtf8(text));
}

const QColor green = Qt::darkGreen;
const QColor red = Qt::red;

// What the screen shows at the moment a box opens.
struct Behind {
    bool processing = false;
    bool merge_enabled = false;
};

using Watching = WatchingDialogs<Behind>;

// The window with the screen built into it, as the shell does it.
struct Screen {
    // Without a return action back stays empty, and the screen then has no back button, as
    // construction() checks. The closures capture this, so a Screen must stay where it was built.
    explicit Screen(bool with_return_action = true) {
        auto* views = new QVBoxLayout(&window);
        views->setContentsMargins(0, 0, 0, 0);
        trelvane::ReturnAction back;
        if (with_return_action) {
            back = [this] { ++returns; };
        }
        screen = new ProjectMerger(&window, back, {watching, temp_program_folder.path(), console},
                                   &window);
        views->addWidget(screen);
        window.show();
        // Set after the screen is built: the closure dereferences screen and the merge button,
        // which do not exist earlier.
        watching.look = [this] { return Behind{screen->processing(), merge()->isEnabled()}; };
    }

    template <typename T>
    T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* target_entry() const { return find<QLineEdit>("target_dir_edit"); }
    QLineEdit* source_entry() const { return find<QLineEdit>("source_dir_edit"); }
    QLabel* target_info() const { return find<QLabel>("target_info_label"); }
    QLabel* source_info() const { return find<QLabel>("source_info_label"); }
    QTreeWidget* list() const { return find<QTreeWidget>("source_list"); }
    QPlainTextEdit* preview() const { return find<QPlainTextEdit>("preview_text"); }
    QProgressBar* progress() const { return find<QProgressBar>("progress"); }
    QLabel* progress_label() const { return find<QLabel>("progress_label"); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QPushButton* merge() const { return button("merge_button"); }
    // The run goes on a worker thread: this waits for its end, with the event loop running.
    void merge_and_wait() {
        // The answer to the confirmation question must be queued before this call. When it is a
        // no, no run starts and the wait ends at once.
        merge()->click();
        // On a timeout the QTRY macro returns without a value, so the helpers that use it have to
        // be void.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }
    QPushButton* preview_button() const { return button("preview_button"); }

    // Analyses and searches go on the worker thread: each click waits for the work's end.
    void click_and_wait(const char* name) {
        button(name)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 60000);
    }
    void analyse_target(const std::string& folder) {
        target_entry()->setText(q(folder));
        click_and_wait("target_analyze_button");
    }
    void search(const std::string& folder, bool batch = false) {
        // The mode comes first because a change of mode empties the list; clicking the radio
        // button that is already checked leaves it checked.
        find<QRadioButton>(batch ? "batch_mode_radio" : "single_mode_radio")->click();
        source_entry()->setText(q(folder));
        click_and_wait("source_search_button");
    }
    // The target analysed and the one source found: ready to merge.
    void analyse_target_and_search(const std::string& target, const std::string& source) {
        analyse_target(target);
        search(source);
    }
    // Not the opposite of buttons_disabled: with just one of the two buttons enabled both
    // functions return false, so a half-switched pair fails whichever state a test expects.
    bool buttons_enabled() const { return merge()->isEnabled() && preview_button()->isEnabled(); }
    bool buttons_disabled() const {
        return !merge()->isEnabled() && !preview_button()->isEnabled();
    }
    // The cells run Status, Projekt, Scans, LSD-Dateien, PNG-Dateien. Row i has to exist, as
    // topLevelItem gives null beyond the end.
    QStringList row(int i) const {
        QStringList texts;
        for (int column = 0; column < 5; ++column) {
            texts << list()->topLevelItem(i)->text(column);
        }
        return texts;
    }
    QStringList column(int c) const {
        QStringList texts;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            texts << list()->topLevelItem(i)->text(c);
        }
        return texts;
    }

    // The window is declared after the dialogs, the folder and the stream, so it is destroyed
    // before them and takes the screen with it while its services still exist.
    Watching watching;
    ScriptedDialogs& dialogs = watching.script;
    TempDir temp_program_folder;  // the merger reads nothing there
    std::ostringstream console;
    QWidget window;
    ProjectMerger* screen = nullptr;
    int returns = 0;
};

// A target "Ziel" and a source "Quelle" with one scan each, side by side in folder.
std::pair<std::string, std::string> target_and_source(const TempDir& folder) {
    return {make_project(folder.path(), "Ziel", with_scans(1)),
            make_project(folder.path(), "Quelle", with_scans(1))};
}

QColor colour_of(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// chattr +i makes a failure real even for root, but only root can set it.
bool can_make_immutable() {
    return geteuid() == 0;
}

QColor grey() {
    return QColor(Qt::gray);
}

}  // namespace

// A test that uses both declares its TempDir before its Screen, so the screen is gone before the
// folders it worked on are removed.
class TestProjectMerger : public QObject {
    Q_OBJECT

  private slots:
    // A test's window has to be gone with its Screen. The check is retried because widgets that
    // are deleted later need the event loop for it.
    void cleanup() { QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0); }

    void construction() {
        const Screen screen;
        QCOMPARE(screen.window.windowTitle(), QStringLiteral("Trelvane Projektmerger"));
        QCOMPARE(screen.window.size(), QSize(1000, 800));
        QCOMPARE(screen.window.minimumSize(), QSize(900, 700));
        QCOMPARE(screen.target_info()->text(), QStringLiteral("Bitte Stammprojekt auswählen"));
        QCOMPARE(colour_of(screen.target_info()), grey());
        QCOMPARE(screen.source_info()->text(), QStringLiteral("Wählen Sie ein Quellprojekt aus"));
        QCOMPARE(colour_of(screen.source_info()), grey());
        QVERIFY(screen.find<QRadioButton>("single_mode_radio")->isChecked());
        QCOMPARE(screen.find<QRadioButton>("batch_mode_radio")->text(),
                 QStringLiteral("📂 Batch-Merge (mehrere Projekte)"));
        QVERIFY(screen.buttons_disabled());
        QCOMPARE(screen.merge()->text(), QStringLiteral("🔀 Merge durchführen"));
        QCOMPARE(screen.progress()->value(), 0);
        QCOMPARE(screen.progress_label()->text(), QString());
        QVERIFY(screen.preview()->isReadOnly());
        const QStringList headings = {QStringLiteral("Status"), QStringLiteral("Projekt"),
                                      QStringLiteral("Scans"), QStringLiteral("LSD-Dateien"),
                                      QStringLiteral("PNG-Dateien")};
        const int widths[] = {100, 250, 80, 100, 100};
        QCOMPARE(screen.list()->columnCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(screen.list()->headerItem()->text(i), headings[i]);
            QCOMPARE(screen.list()->columnWidth(i), widths[i]);
        }
        QVERIFY(screen.button("back_button") != nullptr);
        QVERIFY(screen.button("quit_button") != nullptr);
        QVERIFY(Screen(false).button("back_button") == nullptr);
    }

    void target_analysis() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(2));
        const std::string source = make_project(temp.path(), "Quelle", with_scans(1));
        // An existing folder that is no project, as opposed to fehlt, which is not there at all.
        make_folder(temp / "leer");
        Screen screen;

        // A typed path waits for "Analysieren"; a chosen one is analysed at once.
        screen.target_entry()->setText(q(target));
        QCOMPARE(screen.target_info()->text(), QStringLiteral("Bitte Stammprojekt auswählen"));
        screen.dialogs.folders.push_back(q(target));
        screen.click_and_wait("target_browse_button");
        QCOMPARE(screen.dialogs.boxes.back(), box("folder", "Stammprojekt auswählen", {}));
        QCOMPARE(screen.target_info()->text(),
                 QStringLiteral("✓ Ziel | Scans: 2 | LSD: 2 | PNG: 2"));
        QCOMPARE(colour_of(screen.target_info()), green);

        screen.search(source);
        QVERIFY(screen.buttons_enabled());

        screen.analyse_target(temp / "fehlt");
        QCOMPARE(screen.dialogs.boxes.back(),
                 error_box("Bitte wählen Sie ein gültiges Stammprojekt aus."));
        // A path that does not exist is refused at the entry, so the target analysed before stays
        // in force and a merge stays possible.
        QVERIFY(screen.buttons_enabled());

        screen.analyse_target(temp / "leer");
        QCOMPARE(screen.dialogs.boxes.back(),
                 error_box("Kein PointCloud-Ordner im Stammprojekt gefunden!"));
        // Here the folder exists but is no project: the buttons go off, while the line keeps the
        // text and colour of the last good analysis.
        QVERIFY(screen.buttons_disabled());
        QCOMPARE(screen.target_info()->text(),
                 QStringLiteral("✓ Ziel | Scans: 2 | LSD: 2 | PNG: 2"));
        QCOMPARE(colour_of(screen.target_info()), green);
        QCOMPARE(screen.list()->topLevelItemCount(), 1);  // the analysis never touches the list

        // With this folder in place the analysis gets one step further and stops at the missing
        // LSDX file, so the two errors are told apart.
        make_folder(temp / "leer/leer_PointCloud");
        screen.analyse_target(temp / "leer");
        QCOMPARE(screen.dialogs.boxes.back(),
                 error_box("Keine LSDX-Datei im Stammprojekt gefunden!"));
    }

    // A target whose renaming was interrupted: nothing builds on it until the user chose.
    void interrupted_target_is_recovered_before_its_analysis() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(2));
        // Leaves a run journal in the target folder; the analysis has to deal with it before it
        // counts anything.
        trelvane::testing::interrupt_project_rename(target, 3);
        Screen screen;
        // Abbrechen leaves the matter open: one box, no analysis, and the journal still there for
        // the next attempt.
        screen.dialogs.choices.push_back(QStringLiteral("Abbrechen"));
        screen.analyse_target(target);
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].kind, QStringLiteral("choice"));
        QCOMPARE(screen.dialogs.boxes[0].title, QStringLiteral("Unterbrochener Lauf gefunden"));
        QCOMPARE(screen.target_info()->text(), QStringLiteral("Bitte Stammprojekt auswählen"));
        QVERIFY(trelvane::testing::exists(target + "/.trelvane-lauf.journal"));

        screen.dialogs.choices.push_back(QStringLiteral("Zurückrollen"));
        screen.analyse_target(target);
        // One box from the first attempt, then the choice and the report of the second: three,
        // with the report at index 2.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{3});
        QVERIFY(screen.dialogs.boxes[2].text.startsWith(QStringLiteral("Zurückgerollt: ")));
        // The counts are those the project was made with, 2 of each, so the rollback brought back
        // the files the analysis counts.
        QCOMPARE(screen.target_info()->text(),
                 QStringLiteral("✓ Ziel | Scans: 2 | LSD: 2 | PNG: 2"));
        QVERIFY(!trelvane::testing::exists(target + "/.trelvane-lauf.journal"));
    }

    void batch_search_sorts_skips_the_target_and_mode_change_empties() {
        const TempDir temp;
        const std::string main = temp / "haupt";
        for (const char* name : {"beta", "Alpha", "gamma", "Ziel"}) {
            make_project(main, name, with_scans(1));
        }
        // No project, so the batch search passes it over without a box.
        make_folder(main + "/kein_projekt");
        Screen screen;

        screen.search(main, true);  // before the target is known, it is a source like any
        // Capitals sort before small letters, so Ziel stands ahead of beta; a sort that ignores
        // case would put it last.
        QCOMPARE(screen.column(1), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Ziel"),
                                                QStringLiteral("beta"), QStringLiteral("gamma")}));
        screen.analyse_target(main + "/Ziel");
        // The analysis leaves the list as it is: Ziel stays in it, 4 rows, until the next search
        // drops it and leaves 3.
        QCOMPARE(screen.list()->topLevelItemCount(), 4);

        screen.click_and_wait("source_search_button");
        QCOMPARE(screen.column(0), QStringList(3, QStringLiteral("Bereit")));
        QCOMPARE(screen.row(0),
                 (QStringList{QStringLiteral("Bereit"), QStringLiteral("Alpha"),
                              QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(screen.column(1), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                                QStringLiteral("gamma")}));
        QCOMPARE(screen.source_info()->text(), QStringLiteral("3 Quellprojekt(e) gefunden"));
        QCOMPARE(colour_of(screen.source_info()), green);
        QVERIFY(screen.buttons_enabled());
        QVERIFY(screen.dialogs.boxes.empty());

        screen.find<QRadioButton>("single_mode_radio")->click();
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QVERIFY(screen.buttons_disabled());
        QCOMPARE(screen.source_entry()->text(), q(main));
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Wählen Sie ein einzelnes Quellprojekt aus"));
        // A change of mode replaces the text but not the colour, so the green of the last search
        // stays, and further down the red.
        QCOMPARE(colour_of(screen.source_info()), green);

        screen.click_and_wait("source_search_button");  // single mode: main is no project
        QCOMPARE(screen.dialogs.boxes.back(),
                 error_box("Kein gültiges Trelvane-Projekt gefunden!"));
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Keine gültigen Quellprojekte gefunden"));
        QCOMPARE(colour_of(screen.source_info()), red);
        QVERIFY(screen.buttons_disabled());

        screen.find<QRadioButton>("batch_mode_radio")->click();
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Wählen Sie ein Hauptverzeichnis mit mehreren Quellprojekten aus"));
        QCOMPARE(colour_of(screen.source_info()), red);
    }

    void source_browse_fills_the_entry_only_and_bad_entries_change_nothing() {
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        QCOMPARE(screen.list()->topLevelItemCount(), 1);

        screen.dialogs.folders.push_back(q(target));
        // A plain click without a wait: browsing for a source starts no search, so there is no
        // work to wait for.
        screen.button("source_browse_button")->click();
        QCOMPARE(screen.dialogs.boxes.back(), box("folder", "Quellprojekt(e) auswählen", {}));
        QCOMPARE(screen.source_entry()->text(), q(target));
        QCOMPARE(screen.column(1), QStringList{QStringLiteral("Quelle")});
        screen.dialogs.folders.push_back(std::nullopt);
        screen.button("source_browse_button")->click();
        QCOMPARE(screen.source_entry()->text(), q(target));

        // An empty entry and a missing folder get the same error, and both leave the list and the
        // buttons as the last good search made them.
        for (const std::string& entry : {std::string(), temp / "fehlt"}) {
            screen.source_entry()->setText(q(entry));
            screen.click_and_wait("source_search_button");
            QCOMPARE(screen.dialogs.boxes.back(),
                     error_box("Bitte wählen Sie ein gültiges Quellverzeichnis aus."));
            QCOMPARE(screen.column(1), QStringList{QStringLiteral("Quelle")});
            QVERIFY(screen.buttons_enabled());
        }
    }

    void unlistable_search_reports_and_keeps_line_and_buttons() {
        const TempDir temp;
        const std::string main = temp / "haupt";
        make_project(main, "A", with_scans(1));
        const std::string target = make_project(temp.path(), "Ziel", with_scans(1));
        Screen screen;
        screen.analyse_target(target);
        screen.search(main, true);
        QVERIFY(screen.buttons_enabled());
        // The target disappears after its analysis. The search compares the sources with the
        // target, so it fails with the target's path although main can still be listed.
        fs::remove_all(target);

        screen.click_and_wait("source_search_button");

        QCOMPARE(screen.dialogs.boxes.back().kind, QStringLiteral("error"));
        QVERIFY(screen.dialogs.boxes.back().text.contains(q(target)));
        // A failed search keeps the line, the colour and the buttons of the one before, unlike a
        // search that ends without a find, which turns the line red and the buttons off.
        QCOMPARE(screen.source_info()->text(), QStringLiteral("1 Quellprojekt(e) gefunden"));
        QCOMPARE(colour_of(screen.source_info()), green);
        QVERIFY(screen.buttons_enabled());
    }

    void merge_into_itself_is_refused_before_anything_changes() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(1));
        // A project inside the target folder: a merge would read from the tree it writes to.
        const std::string inner = make_project(target, "Innen", with_scans(1));
        // Taken before the first click and compared at the very end, so it covers the refusals of
        // both screens.
        const std::vector<std::string> before = trelvane::testing::tree_snapshot(temp.path());
        const QString itself =
            QStringLiteral(": ein Projekt kann nicht in sich selbst gemergt werden.");
        // The source is written with a slash at the end, so its text differs from the target's
        // although both name one folder. The check has to see the folder, and the message repeats
        // the path as typed.
        const QString same = QStringLiteral("Das Quellprojekt ") + q(target + "/") +
                             QStringLiteral(" ist das Stammprojekt ") + q(target) + itself;

        // Single mode: the box names both, and no source is listed.
        Screen screen;
        screen.analyse_target(target);
        screen.search(target + "/");
        QCOMPARE(screen.dialogs.boxes.back(), box("error", "Fehler", same));
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QVERIFY(screen.buttons_disabled());

        // Batch mode passes a project inside the target over with a line.
        screen.search(target, true);
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Keine gültigen Quellprojekte gefunden\nÜbersprungen: Das "
                                "Quellprojekt ") +
                     q(inner) + QStringLiteral(" liegt im Stammprojekt ") + q(target) + itself);

        // Searched before the target was known, the source is refused by the run.
        Screen early;
        early.search(target + "/");
        early.analyse_target(target);
        // Analysing a target does not check the sources already listed, so the buttons come on and
        // the refusal is left to the start of the run.
        QVERIFY(early.buttons_enabled());
        early.dialogs.answers.push_back(true);
        early.merge()->click();
        // When click returns, the question is already the last box; the refusal may follow later,
        // so the comparison is retried.
        QTRY_COMPARE(early.dialogs.boxes.back(),
                     box("error", "Fehler",
                         QStringLiteral("Der Merge konnte nicht gestartet werden:\n") + same));
        QVERIFY(early.buttons_enabled());
        QVERIFY(trelvane::testing::tree_snapshot(temp.path()) == before);
    }

    void preview_shows_the_core_text() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(1, false));
        const std::string main = temp / "haupt";
        make_project(main, "A", with_scans(2));
        make_project(main, "B", with_scans(2));
        Screen screen;
        screen.analyse_target(target);
        screen.search(main, true);

        // No wait here: the text stands in the field when click returns.
        screen.preview_button()->click();

        // The expected text is built with the same functions from the same folders, A before B as
        // in the list. The test thus checks what the screen passes on, not the wording.
        const trelvane::ProjectRecord target_record =
            *trelvane::analyze_merge_target(target).record;
        const QString expected = q(trelvane::merge_preview_text(
            target_record, {*trelvane::analyze_source_project(main + "/A"),
                            *trelvane::analyze_source_project(main + "/B")}));
        QCOMPARE(screen.preview()->toPlainText(), expected);
        QVERIFY(expected.contains(QStringLiteral("LSD-Dateien: 2 (2 Namenskonflikte")));
        QVERIFY(screen.dialogs.boxes.empty());
    }

    void run_over_three_sources_of_which_the_second_fails() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(1));
        const std::string main = temp / "haupt";
        make_project(main, "007", with_scans(1));
        make_project(main, "2023_01", with_scans(1));
        make_project(main, "A", with_scans(1));
        Screen screen;
        screen.analyse_target(target);
        screen.search(main, true);
        // The second source's listed file is a folder by now.
        fs::remove(main + "/2023_01/2023_01_PointCloud/1.lsd");
        make_folder(main + "/2023_01/2023_01_PointCloud/1.lsd");

        // Each status change with the progress standing behind it; within a source the bar and
        // the label follow the copied bytes.
        QStringList seen;
        // The signal comes during the change of a row, so reading the bar and the label here shows
        // whether they were set before the status.
        connect(screen.list(), &QTreeWidget::itemChanged, screen.list(),
                [&](QTreeWidgetItem* item, int) {
                    seen << item->text(1) + QLatin1Char('|') + item->text(0) + QLatin1Char('|') +
                                QString::number(screen.progress()->value()) + QLatin1Char('|') +
                                screen.progress_label()->text();
                });
        screen.dialogs.answers.push_back(true);
        screen.merge_and_wait();

        QCOMPARE(screen.dialogs.boxes.front(),
                 box("question", "Bestätigung",
                     QStringLiteral("Möchten Sie wirklich 3 Projekt(e) in das Stammprojekt "
                                    "mergen?\n\nEin Backup der LSDX-Datei wird automatisch "
                                    "erstellt.")));
        // The bar runs to 10000 for 3 sources, so one source is worth a third: 3333 after the
        // first. The second fails and leaves the bar there, but its share counts as done when the
        // third begins, at 6667, which is 20000 / 3 rounded.
        QCOMPARE(seen, (QStringList{
                           QStringLiteral("007|Verarbeite...|0|Merging 1/3: 007"),
                           QStringLiteral("007|✓ Erfolgreich|3333|Merging 1/3: 007 | 10 B von "
                                          "10 B kopiert"),
                           QStringLiteral("2023_01|Verarbeite...|3333|Merging 2/3: 2023_01"),
                           QStringLiteral("2023_01|✗ Fehler|3333|Merging 2/3: 2023_01"),
                           QStringLiteral("A|Verarbeite...|6667|Merging 3/3: A"),
                           QStringLiteral("A|✓ Erfolgreich|10000|Merging 3/3: A | 10 B von 10 "
                                          "B kopiert"),
                       }));
        QCOMPARE(screen.column(1), (QStringList{QStringLiteral("007"), QStringLiteral("2023_01"),
                                                QStringLiteral("A")}));
        QCOMPARE(screen.progress()->value(), screen.progress()->maximum());
        QCOMPARE(screen.progress_label()->text(), QStringLiteral("Fertig"));
        QCOMPARE(screen.dialogs.boxes.size(), 2u);
        const Box& finished = screen.dialogs.boxes.back();
        QCOMPARE(finished.kind, QStringLiteral("information"));
        QCOMPARE(finished.title, QStringLiteral("Merge abgeschlossen"));
        QVERIFY(finished.text.startsWith(
            QStringLiteral("Merge abgeschlossen!\n\nErfolgreich: 2\nFehlgeschlagen: 1\n\nDetails "
                           "siehe: ") +
            q(target) + QStringLiteral("/merge_")));
        // Running while the question and the closing box are open; ready again afterwards.
        QCOMPARE(screen.watching.behind.size(), 2u);
        // As the question opens, the run has not begun; as the closing box opens, it still counts
        // as processing, so the back button is refused until that box is closed.
        QVERIFY(!screen.watching.behind[0].processing);
        QVERIFY(screen.watching.behind[1].processing);
        QVERIFY(!screen.watching.behind[1].merge_enabled);
        QVERIFY(!screen.screen->processing());
        QVERIFY(screen.buttons_enabled());
        const QString text = screen.preview()->toPlainText();
        QVERIFY(text.startsWith(QStringLiteral("=== MERGE LÄUFT ===\n\nLog: ")));
        QVERIFY(text.contains(QStringLiteral("✓ 007 gemerged\n✗ Fehler bei 2023_01: ")));
        QVERIFY(
            text.contains(QStringLiteral("\n✓ A gemerged\n\n=== ZUSAMMENFASSUNG ===\n"
                                         "Erfolgreich: 2\nFehlgeschlagen: 1\nLog: ")));
        // 1 scan of the target's own, 1 from 007 and 1 from A; the failed 2023_01 adds none.
        QCOMPARE(trelvane::count_lsdx_scans(target + "/Ziel_PointCloud/Ziel.lsdx"), 3u);

        // A second confirmed run merges the same sources once more.
        screen.dialogs.answers.push_back(true);
        screen.merge_and_wait();
        // Sources merged before are merged again, so 3 + 2 = 5. The second one fails again, since
        // its 1.lsd is still a folder.
        QCOMPARE(trelvane::count_lsdx_scans(target + "/Ziel_PointCloud/Ziel.lsdx"), 5u);
        QCOMPARE(screen.column(0),
                 (QStringList{QStringLiteral("✓ Erfolgreich"), QStringLiteral("✗ Fehler"),
                              QStringLiteral("✓ Erfolgreich")}));
    }

    void cancel_removes_the_copies_of_the_source_in_work_and_keeps_the_merged_ones() {
        const TempDir temp;
        const std::string target = make_project(temp.path(), "Ziel", with_scans(1));
        const std::string main = temp / "haupt";
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            make_project(main, name, with_scans(2));
        }
        const std::string pointcloud = target + "/Ziel_PointCloud";
        Screen screen;
        screen.analyse_target(target);
        screen.search(main, true);
        // Held inside the second source's first copy: Alpha's copies bear their names by then.
        HeldRun held([pointcloud] {
            // The target starts with 1.lsd alone, so the first 2.lsd to appear is Alpha's second
            // scan, which kept its name.
            if (!fs::exists(pointcloud + "/2.lsd")) {
                return false;
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(pointcloud)) {
                // A copy in work carries this prefix until it gets its final name.
                if (entry.path().filename().string().starts_with(".trelvane-kopie-")) {
                    return true;
                }
            }
            return false;
        });
        // Has to be in place before the merge starts, or the run could pass the point where it
        // should stop.
        screen.screen->set_step_hook(held.hook());

        screen.dialogs.answers.push_back(true);
        screen.merge()->click();
        QVERIFY(held.wait_until_held());
        QCOMPARE(timer_ticks(), 10);
        // The back button is missing here because it stays enabled and answers with a warning, as
        // back_waits_while_the_run_holds_its_closing_box shows.
        for (const char* name : {"merge_button", "preview_button", "target_browse_button",
                                 "target_analyze_button", "source_search_button", "quit_button"}) {
            QVERIFY2(!screen.button(name)->isEnabled(), name);
        }
        QVERIFY(!screen.find<QRadioButton>("batch_mode_radio")->isEnabled());
        QVERIFY(!screen.target_entry()->isEnabled());
        QVERIFY(screen.button("cancel_button")->isEnabled());
        // Confirm first, then release: the run is still inside Beta's first copy when the cancel
        // arrives, so it cannot finish Beta before.
        screen.dialogs.answers.push_back(true);
        screen.button("cancel_button")->click();
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);

        QCOMPARE(screen.dialogs.boxes[1],
                 box("question", "Bestätigung", QStringLiteral("Lauf abbrechen?")));
        const Box& end = screen.dialogs.boxes.back();
        QCOMPARE(end.title, QStringLiteral("Merge abgebrochen"));
        // The four counts add up to the three sources: Alpha merged, none failed, Beta reset,
        // Gamma not begun.
        QVERIFY2(
            end.text.startsWith(QStringLiteral("Abgebrochen!\n\nErfolgreich: 1\nFehlgeschlagen: "
                                               "0\nZurückgesetzt: 1\nNicht begonnen: 1\n")),
            qPrintable(end.text));
        QCOMPARE(screen.column(0),
                 (QStringList{QStringLiteral("✓ Erfolgreich"), QStringLiteral("⊘ Abgebrochen"),
                              QStringLiteral("Bereit")}));
        QCOMPARE(screen.progress_label()->text(), QStringLiteral("Abgebrochen"));
        QVERIFY(screen.buttons_enabled());
        QVERIFY(!screen.button("cancel_button")->isEnabled());

        // Alpha merged and saved, Beta's copies gone again, Gamma never begun.
        std::vector<std::string> scans;
        for (const std::string& name : trelvane::testing::sorted_entries(pointcloud)) {
            if (name.ends_with(".lsd")) {
                scans.push_back(name);
            }
        }
        // 1.lsd is the target's own. Alpha's 1.lsd met that name and became 1_merged_1.lsd, while
        // its 2.lsd kept its name. Copies left from Beta would show as further names.
        QCOMPARE(scans, (std::vector<std::string>{"1.lsd", "1_merged_1.lsd", "2.lsd"}));
        // The cancelled run cleans up after itself, so no journal is left that would ask for
        // recovery at the next analysis.
        QVERIFY(!trelvane::has_run_journal(target));
        // 1 scan of the target's own plus 2 from Alpha.
        QCOMPARE(trelvane::count_lsdx_scans(pointcloud + "/Ziel.lsdx"), 3u);
        // The target line shows the target as the run left it.
        QVERIFY2(screen.target_info()->text().contains(QStringLiteral("Scans: 3 ")),
                 qPrintable(screen.target_info()->text()));
    }

    void mode_follows_the_radio_selected_without_a_click() {
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        QVERIFY(screen.buttons_enabled());
        // What the keyboard and the accessibility action do: the button is checked, not clicked.
        screen.find<QRadioButton>("batch_mode_radio")->setChecked(true);
        // setChecked emits toggled but not clicked, so a screen that listened to clicked alone
        // would keep its list here.
        QCOMPARE(screen.list()->topLevelItemCount(), 0);
        QVERIFY(screen.buttons_disabled());
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Wählen Sie ein Hauptverzeichnis mit mehreren Quellprojekten aus"));
        screen.find<QRadioButton>("single_mode_radio")->setChecked(true);
        QCOMPARE(screen.source_info()->text(),
                 QStringLiteral("Wählen Sie ein einzelnes Quellprojekt aus"));
    }

    void back_waits_while_the_run_holds_its_closing_box() {
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        screen.dialogs.answers.push_back(true);
        int hooks = 0;
        // The first box is the question. Its hook replaces itself, so the click on the back button
        // happens at the second box, the closing one.
        screen.watching.while_open = [&] {  // the question: let the next box go back
            ++hooks;
            screen.watching.while_open = [&] {
                ++hooks;
                screen.button("back_button")->click();
            };
        };

        screen.merge_and_wait();

        QCOMPARE(hooks, 2);
        QCOMPARE(screen.returns, 0);
        // The hook acts as the box opens, so its warning comes before the box is recorded.
        QCOMPARE(screen.dialogs.boxes.size(), 3u);
        QCOMPARE(screen.dialogs.boxes[2].title, QStringLiteral("Merge abgeschlossen"));
        QCOMPARE(screen.dialogs.boxes[1],
                 box("warning", "Warnung",
                     QStringLiteral("Bitte warten Sie, bis der Merge abgeschlossen ist.")));
        // With the run over, the same click goes back, and the count rises from 0 to 1.
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 1);
    }

    void declined_run_changes_nothing() {
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        const auto before = trelvane::testing::sorted_entries(target);

        screen.dialogs.answers.push_back(false);
        screen.merge_and_wait();

        QCOMPARE(trelvane::testing::sorted_entries(target), before);
        QCOMPARE(screen.column(0), QStringList{QStringLiteral("Bereit")});
        QVERIFY(screen.buttons_enabled());
        // A started run would have written its heading here, so an empty field shows that it
        // stopped at the question.
        QCOMPARE(screen.preview()->toPlainText(), QString());
    }

    void failed_save_shows_the_error_and_what_was_undone() {
        if (!can_make_immutable()) {
            QSKIP("needs root to make the LSDX file immutable");
        }
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        const std::string lsdx = target + "/Ziel_PointCloud/Ziel.lsdx";
        Screen screen;
        screen.analyse_target_and_search(target, source);
        // Set after the analysis and the search. An immutable file can be neither written nor
        // replaced, so the copies succeed and the save of the LSDX file fails.
        trelvane::testing::set_immutable(lsdx, true);

        screen.dialogs.answers.push_back(true);
        screen.merge_and_wait();
        // Lifted before the checks: a failed check returns from the test, and TempDir could then
        // not remove the file.
        trelvane::testing::set_immutable(lsdx, false);

        const Box& shown = screen.dialogs.boxes.back();
        QCOMPARE(shown.kind, QStringLiteral("error"));
        QCOMPARE(shown.title, QStringLiteral("Fehler"));
        QVERIFY(shown.text.startsWith(QStringLiteral("Fehler beim Merge:\n")));
        QVERIFY(shown.text.contains(q(lsdx)));
        // The one scan has an LSD and a PNG file, which makes 2 copies.
        QVERIFY(shown.text.endsWith(
            QStringLiteral("Die 2 in diesem Lauf kopierten Dateien wurden wieder entfernt; die "
                           "LSDX-Datei des Stammprojekts ist unverändert.")));
        QCOMPARE(screen.progress_label()->text(),
                 QStringLiteral("Merging 1/1: Quelle | 10 B von 10 B kopiert"));
        // The row shows the result of its own copying, which was over before the save failed.
        QCOMPARE(screen.column(0), QStringList{QStringLiteral("✓ Erfolgreich")});
        QVERIFY(screen.watching.behind.back().processing);
        QVERIFY(!screen.screen->processing());
        QVERIFY(screen.buttons_enabled());
    }

    // Merged, but the history cannot be written (a full disk): a warning that the run cannot be
    // undone; a journal that cannot be removed: an error that names recovery.
    void incomplete_commit_is_told_not_as_success_data() {
        // The enum travels through the table as an int, since a column type has to be known to
        // Qt's meta-type system.
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("path_end");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("history") << static_cast<int>(trelvane::platform_seam::Call::write)
                                 << QStringLiteral(".trelvane-letzter-lauf")
                                 << QStringLiteral("warning")
                                 << QStringLiteral("kann nicht rückgängig gemacht werden");
        QTest::newRow("journal") << static_cast<int>(trelvane::platform_seam::Call::unlink)
                                 << QStringLiteral(".trelvane-lauf.journal")
                                 << QStringLiteral("error")
                                 << QStringLiteral("trelvane-cli recover");
    }
    void incomplete_commit_is_told_not_as_success() {
        QFETCH(int, call);
        QFETCH(QString, path_end);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        // Armed after the search, so the failure hits the merge. ENOSPC is the error of a full
        // disk.
        trelvane::platform_seam::arm({{static_cast<trelvane::platform_seam::Call>(call),
                                       path_end.toStdString(), 0, ENOSPC, false, 1}});
        screen.dialogs.answers.push_back(true);
        screen.merge()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);
        // What arm sets is not part of the Screen and would last into the next row, so it is
        // cleared before the checks, which can return early.
        trelvane::platform_seam::disarm();

        const Box& shown = screen.dialogs.boxes.back();
        QCOMPARE(shown.kind, kind);
        QVERIFY2(shown.text.contains(told), qPrintable(shown.text));
        QVERIFY(!screen.screen->processing());
    }

    void merge_log_that_cannot_be_opened_leaves_the_screen_ready() {
        if (!can_make_immutable()) {
            QSKIP("needs root to make the project root immutable");
        }
        const TempDir temp;
        const auto [target, source] = target_and_source(temp);
        Screen screen;
        screen.analyse_target_and_search(target, source);
        // An immutable folder takes no new entries, so the log file cannot be created in the
        // target.
        trelvane::testing::set_immutable(target, true);

        screen.dialogs.answers.push_back(true);
        screen.merge_and_wait();
        trelvane::testing::set_immutable(target, false);

        const Box& shown = screen.dialogs.boxes.back();
        QCOMPARE(shown.title, QStringLiteral("Fehler"));
        QVERIFY(
            shown.text.startsWith(QStringLiteral("Der Merge konnte nicht gestartet werden:\n")));
        QVERIFY(!screen.screen->processing());
        QVERIFY(screen.buttons_enabled());
        // The run had already been confirmed when the log failed; going back works only if the
        // processing mark was taken off again.
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 1);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication sets the C locale from the environment on Unix, so this call has to come after
    // it.
    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestProjectMerger test;
    // qExec returns the number of failed tests, so the exit code is 0 when all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_project_merger.moc"
