/*
 * Drives the renaming screen for a single project the way a user does, against project trees in
 * temporary folders, and checks its widgets, its message boxes and the files on disk. A case
 * builds a project, puts the screen into a window, queues the answers to the coming dialogs,
 * clicks buttons and waits until the worker thread is done. The scripted dialogs record the boxes,
 * and a callback notes what the widgets showed when a box opened. An answer has to be queued
 * before the click that asks for it. Folder snapshots taken before and after show whether refused
 * or cancelled work touched the disk.
 */
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "project/cleanup_list.h"
#include "project/platform_seam.h"
#include "project/program_folder.h"
#include "project/run_log.h"
#include "rename/single_project.h"
#include "screens/trelvane_renamer.h"
#include "tests/screens/held_run.h"
#include "tests/screens/scripted_dialogs.h"
#include "tests/screens/watching_dialogs.h"
#include "tests/support/interrupted_rename.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

using trelvane::TrelvaneRenamer;
using trelvane::testing::TempDir;
using trelvane::testing::tree_snapshot;
using trelvane::testing::with_scans;
using Box = ScriptedDialogs::Box;

namespace fs = std::filesystem;

namespace {

// The list the screen loads from the program folder, read the same way, so the tests hold
// whatever the build's cluster_cleanup.txt holds.
std::vector<std::string> program_cleanup_list() {
    // load_cleanup_config fills this vector and reports to the stream. The report is thrown away
    // here; reload_without_cleanup_strings checks it through the screen's own console.
    std::vector<std::string> strings;
    std::ostringstream ignored;
    trelvane::load_cleanup_config(strings, trelvane::program_folder(), ignored);
    return strings;
}

// Takes the list already joined with ", ", or "(keine)" for an empty one: this helper does not put
// that word in by itself.
QString expected_cleanup_label(const QString& strings) {
    return QStringLiteral("Strings die aus dem Clusternamen entfernt werden: ") + strings +
           QStringLiteral("\n📁 Konfigurationsdatei: cluster_cleanup.txt (im Programmverzeichnis)");
}

// Builds the names 1 to count. With a prefix, numbers below 10 get one leading zero; without one
// they stay bare: ("Halle_", 12, ".lsd") gives Halle_01.lsd to Halle_12.lsd, ("", 12, ".lsd")
// gives 1.lsd to 12.lsd. The width is fixed at two digits, so it does not grow for counts of 100
// or more.
std::vector<std::string> numbered_names(const std::string& prefix, int count,
                                        const std::string& extension) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
        names.push_back(prefix + (prefix.empty() || n >= 10 ? "" : "0") + std::to_string(n) +
                        extension);
    }
    // Sorts as text, not by number: 1.lsd, 10.lsd, 11.lsd, 12.lsd, 2.lsd and so on. The result is
    // compared element by element with a folder listing, so the order counts.
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of sorted_entries. A name that consists of the ending alone is left out, and a
// file still called something like "1.lsd_temp_..." does not end in ".lsd" and drops out too.
// Comparing the result with numbered_names therefore also shows that no file was left under a
// temporary name.
std::vector<std::string> files_ending_in(const std::string& folder, const std::string& ending) {
    std::vector<std::string> names;
    for (const std::string& name : trelvane::testing::sorted_entries(folder)) {
        if (name.size() > ending.size() && name.ends_with(ending)) {
            names.push_back(name);
        }
    }
    return names;
}

// What the screen shows behind a box at the moment the box opens.
struct Behind {
    QString status;
    // Read from the bar's maximum: a QProgressBar with the range 0 to 0 shows the busy animation,
    // which is how the screen marks a run in progress.
    bool progress_running = false;
    bool execute_enabled = false;
    QString preview;
};

using Watching = WatchingDialogs<Behind>;

// The window of the program with the screen built into it, as the shell does it.
struct Screen {
    // The folder decides which cluster_cleanup.txt the screen reads; by default it is the one of
    // the build. Without a return action the callback stays empty, and the screen then builds no
    // back button.
    explicit Screen(bool with_return_action = true,
                    const std::string& program_folder = trelvane::program_folder()) {
        auto* views = new QVBoxLayout(&window);
        views->setContentsMargins(0, 0, 0, 0);
        trelvane::ReturnAction back;
        if (with_return_action) {
            back = [this] { ++returns; };
        }
        // The window is the parent and so owns the screen; the raw pointer kept here must not be
        // deleted. The dialogs and the console are members of this struct, which therefore has to
        // outlive the window's children.
        screen = new TrelvaneRenamer(&window, back, {watching, program_folder, console}, &window);
        views->addWidget(screen);
        window.show();
        // Called when a box opens, so that a case can check what the user saw behind it and not
        // just the state after the click. The lambda holds this struct's address and looks the
        // widgets up anew at each call.
        watching.look = [this] {
            return Behind{status()->text(), progress()->maximum() == 0, execute()->isEnabled(),
                          preview()->toPlainText()};
        };
    }

    template <typename T>
    T* find(const char* name) const {
        // Looks the widget up by its Qt object name, so renaming an object in the screen breaks
        // the cases here. The result is null when no child of that name and type exists; the
        // construction case uses this to show that the back button is absent.
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* entry() const { return find<QLineEdit>("root_dir_edit"); }
    QLabel* info() const { return find<QLabel>("info_label"); }
    QLabel* cleanup() const { return find<QLabel>("cleanup_label"); }
    QLabel* status() const { return find<QLabel>("status_label"); }
    QPlainTextEdit* preview() const { return find<QPlainTextEdit>("preview_text"); }
    QProgressBar* progress() const { return find<QProgressBar>("progress"); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QPushButton* execute() const { return button("execute_button"); }

    // Types the folder and clicks, then runs the event loop until the screen is idle, for 60 s at
    // most. An entry refused at once leaves nothing to wait for and passes straight through. Cases
    // that look at the screen during the analysis click the button themselves instead.
    void analyse(const std::string& folder) {
        entry()->setText(q(folder));
        button("analyze_button")->click();
        // The analysis goes on the worker thread: this waits for its end.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }
    // The execution goes on a worker thread: this waits for its end, with the event loop
    // running.
    void execute_answering(bool yes) {
        // Queued before the click because the question opens while the click is handled. An
        // unanswered question would fail the case and count as "Nein".
        dialogs.answers.push_back(yes);
        execute()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }
    // The idle bar has the range 0 to 1 with the value 0, an empty bar that stands still. The busy
    // bar has the maximum 0, so the check of the maximum alone tells the two apart.
    bool progress_at_rest() const {
        return progress()->minimum() == 0 && progress()->maximum() == 1 && progress()->value() == 0;
    }

    // The order of these members matters: they are destroyed from last to first, so the window
    // goes with its screen before the console and the dialogs that the screen was given.
    Watching watching;
    // Has to stand after watching, whose script it refers to. The cases queue answers and read the
    // recorded boxes through it.
    ScriptedDialogs& dialogs = watching.script;
    std::ostringstream console;
    QWidget window;
    TrelvaneRenamer* screen = nullptr;
    // Counts the calls of the return action, so that a case can tell a refused way back (0) from a
    // taken one (1).
    int returns = 0;
};

// Twelve numbered scans with previews: a plan of 26 entries.
struct TwelveScanProject {
    // The initialisers run in the order of declaration and build on each other: the temporary
    // folder, the project in it, its point-cloud folder, the previews in that. Reordering the
    // members would use a path before it is set.
    TempDir temp;
    std::string root = trelvane::testing::make_project(temp.path(), "Halle", with_scans(12));
    std::string pointcloud = trelvane::testing::pointcloud_of(root);
    std::string previews = pointcloud + "/Previews";
};

// Makes the point-cloud folder immutable as soon as the first LSD file bears its new name, so
// the next rename fails and so does the undo of the first one: the files stay displaced. Told
// through the screen's project log, whose lines follow the renames.
class SealAfterFirstNewName {
  public:
    // The listener keeps this object's address, which is why copying is ruled out and release()
    // has to take it off before the object goes. The log is found by the renamer's log name, the
    // same one the screen writes to.
    explicit SealAfterFirstNewName(std::string folder) : folder_(std::move(folder)) {
        trelvane::run_log(std::string(trelvane::renamer_log_name))
            .set_line_listener([this](trelvane::LogLevel, std::string_view message) {
                // The first line of this kind tells that one file has moved on from its temporary
                // to its final name. With twelve scans that leaves 1.lsd as Halle_01.lsd and
                // eleven files under temporary names. The flag keeps later lines from sealing the
                // folder again.
                if (!sealed_ && message.starts_with("LSD: temp → ")) {
                    sealed_ = true;
                    trelvane::testing::set_immutable(folder_, true);
                }
            });
    }
    // Runs even when a check ends the case early. Without it the folder would stay immutable and
    // the temporary folder could not be removed.
    ~SealAfterFirstNewName() { release(); }
    SealAfterFirstNewName(const SealAfterFirstNewName&) = delete;
    SealAfterFirstNewName& operator=(const SealAfterFirstNewName&) = delete;

    void release() {
        // Takes the listener off first: with sealed_ back at false, the next run's first rename
        // would otherwise seal the folder again. A second call finds sealed_ false and leaves the
        // folder alone, so the destructor may follow an explicit release.
        trelvane::run_log(std::string(trelvane::renamer_log_name)).set_line_listener({});
        if (sealed_) {
            trelvane::testing::set_immutable(folder_, false);
            sealed_ = false;
        }
    }

  private:
    std::string folder_;
    bool sealed_ = false;
};

// Goes by the title alone and looks at all boxes recorded so far, not just the last.
bool has_success_box(const std::vector<Box>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const Box& shown) { return shown.title == QStringLiteral("Erfolg"); });
}

// The 26 changes are 24 file renames, one LSD file and one preview for each of the 12 scans, and
// two entries that do not depend on the number of scans. The same sum gives 8 for three scans (6 +
// 2), and 2 for a project whose files already bear their new names.
const QString twelve_scan_status = QStringLiteral("Analyse abgeschlossen: 26 Änderungen geplant");
const QString twelve_scan_question = QStringLiteral(
    "Möchten Sie wirklich 26 Änderungen ausführen?\n\nEin Backup der LSDX-Datei wird automatisch "
    "erstellt.");

// The preview without its backup lines, whose stamp depends on the second of the analysis.
QString without_backup_stamp(const QString& preview) {
    // Drops whole lines, not just the stamp, so two previews compare equal even if their backup
    // lines differ in more than the time. What the backup is called is checked on disk, in
    // yes_carries_the_plan_out.
    QStringList lines = preview.split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return line.contains(QStringLiteral(".backup_")); });
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Qt Test runs the private slots as cases, in the order they are declared. A slot ending in _data
// is not a case of its own: it fills the table from which the slot of the same name without the
// ending is run once per row. Because the class with Q_OBJECT stands in a .cpp file, the generated
// .moc file has to be included at the end.
class TestTrelvaneRenamer : public QObject {
    Q_OBJECT

  private slots:
    // Called by Qt Test, because of its name, after each case and each data row. The check is
    // retried for a while, so widgets that Qt deletes only from the event loop still have time to
    // go.
    void cleanup() {
        // Every case leaves the application as it found it: no window, no box left open.
        QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // Stops a real run in the middle, looks at the locked screen, cancels, and then runs the same
    // plan to its end. The order is what makes it repeatable: the run is held before anything is
    // checked and let go only after the cancel has been confirmed.
    void cancel_during_the_execution_takes_every_rename_back() {
        const TwelveScanProject project;
        // The tree without the backup and the log. Both are written by the analysis or the run and
        // stay after a cancel, so they must not count when the scans and the LSDX file are
        // compared with their earlier state.
        const auto scans_and_lsdx = [&] {
            std::vector<std::string> kept;
            for (const std::string& entry : trelvane::testing::tree_snapshot(project.root)) {
                if (entry.find(".backup_") == std::string::npos &&
                    entry.find("renamer.log") == std::string::npos) {
                    kept.push_back(entry);
                }
            }
            return kept;
        };
        const std::vector<std::string> before = scans_and_lsdx();
        Screen screen;
        screen.analyse(project.root);
        // Held in the middle of the first phase: four scans stand under temporary names.
        HeldRun held([&project] {
            // Counts the old names that are gone. In the first phase the number rises one by one,
            // so the run is caught at exactly 4; once all scans have left their old names it is 12
            // and the condition no longer holds. While the renames are taken back the count passes
            // 4 again, but by then the run has been released.
            int moved = 0;
            for (int n = 1; n <= 12; ++n) {
                moved += fs::exists(project.pointcloud + "/" + std::to_string(n) + ".lsd") ? 0 : 1;
            }
            return moved == 4;
        });
        // Set after the analysis and before the execution, so the hook is in place when the
        // renames start.
        screen.screen->set_step_hook(held.hook());

        screen.dialogs.answers.push_back(true);
        screen.execute()->click();
        QVERIFY(held.wait_until_held());
        // The worker stands still here while the interface must not: ten ticks of a 10 ms timer
        // within the 2 s limit show that the event loop is not blocked by the held run.
        QCOMPARE(timer_ticks(), 10);
        QVERIFY(screen.screen->processing());
        // Whatever could start a second run, change the input or close the program is locked
        // during the run. The back button is left out of this list because it stays clickable and
        // answers with a warning.
        for (const char* name : {"execute_button", "analyze_button", "browse_button",
                                 "reload_button", "undo_button", "quit_button"}) {
            QVERIFY2(!screen.button(name)->isEnabled(), name);
        }
        QVERIFY(!screen.entry()->isEnabled());
        QCOMPARE(screen.status()->text(), QStringLiteral("Führe Änderungen aus..."));
        // The way back waits: the run writes to this screen's project log.
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 0);
        // The answer to "Lauf abbrechen?" is queued, the cancel button clicked and only then the
        // run released. Were the run released first, it could finish before the cancel reached it.
        screen.dialogs.answers.push_back(true);
        screen.button("cancel_button")->click();
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);

        const std::vector<Box>& boxes = screen.dialogs.boxes;
        // In order: the question before the run, the warning about the way back, the question
        // about cancelling and the closing message.
        QCOMPARE(boxes.size(), 4u);
        QCOMPARE(boxes[1].kind, QStringLiteral("warning"));
        QCOMPARE(boxes[2], (Box{QStringLiteral("question"), QStringLiteral("Bestätigung"),
                                QStringLiteral("Lauf abbrechen?")}));
        QCOMPARE(boxes[3], (Box{QStringLiteral("information"), QStringLiteral("Info"),
                                QStringLiteral("Abgebrochen:\nDer Lauf wurde abgebrochen.\nAlle "
                                               "Dateien tragen wieder ihre alten Namen.")}));
        QCOMPARE(screen.status()->text(), QStringLiteral("Ausführung abgebrochen"));
        QVERIFY(screen.progress_at_rest());
        QVERIFY(scans_and_lsdx() == before);
        // The same plan may run again, and does.
        QVERIFY(screen.execute()->isEnabled());
        QVERIFY(!screen.button("cancel_button")->isEnabled());
        QVERIFY(screen.entry()->isEnabled());
        // Running the plan again shows that the cancelled run left nothing behind that stands in
        // the way of a new one.
        screen.execute_answering(true);
        QVERIFY(fs::exists(project.pointcloud + "/Halle_12.lsd"));
    }

    void construction_data() {
        QTest::addColumn<bool>("with_return_action");
        QTest::newRow("from the menu") << true;
        QTest::newRow("without return action") << false;
    }
    // Checks the freshly built screen before any input. The first row gives it a return action,
    // the second none.
    void construction() {
        QFETCH(bool, with_return_action);
        const Screen screen(with_return_action);

        QCOMPARE(screen.window.windowTitle(),
                 QStringLiteral("Trelvane Projekt Umbenenner - Einzelprojekt"));
        QCOMPARE(screen.window.size(), QSize(850, 750));
        QCOMPARE(screen.window.minimumSize(), QSize(700, 600));
        for (const char* name : {"root_dir_edit", "info_label", "cleanup_label", "preview_text",
                                 "status_label", "progress", "execute_button"}) {
            QVERIFY2(screen.find<QWidget>(name), name);
        }
        QVERIFY(screen.entry()->text().isEmpty());
        QCOMPARE(screen.info()->text(),
                 QStringLiteral("Bitte wählen Sie ein Projektverzeichnis aus."));
        const std::vector<std::string> strings = program_cleanup_list();
        // An empty list would show as "(keine)" in the label, while joining it here gives an empty
        // text. This check reports that cause directly, before the comparison below fails with a
        // less telling message.
        QVERIFY2(!strings.empty(), "the build's cluster_cleanup.txt should hold entries");
        QCOMPARE(screen.cleanup()->text(),
                 expected_cleanup_label(q(trelvane::join_strings(strings, ", "))));
        QVERIFY(screen.preview()->toPlainText().isEmpty());
        QVERIFY(screen.preview()->isReadOnly());
        QCOMPARE(screen.preview()->font().pointSize(), 9);
        QCOMPARE(screen.status()->palette().color(QPalette::WindowText), QColor(Qt::gray));
        QCOMPARE(screen.cleanup()->palette().color(QPalette::WindowText), QColor(Qt::gray));
        QCOMPARE(screen.status()->text(), QStringLiteral("Bereit"));
        QVERIFY(screen.progress_at_rest());
        QVERIFY(!screen.execute()->isEnabled());
        for (const char* name :
             {"browse_button", "analyze_button", "reload_button", "quit_button"}) {
            QVERIFY2(screen.button(name) && screen.button(name)->isEnabled(), name);
        }
        // The button must exist exactly when there is something to return to, so both rows are
        // checked with one comparison.
        QCOMPARE(screen.button("back_button") != nullptr, with_return_action);
        QVERIFY(screen.dialogs.boxes.empty());
    }

    void analysis_shows_what_the_core_plans() {
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);

        QCOMPARE(screen.status()->text(), twelve_scan_status);
        QVERIFY(screen.execute()->isEnabled());
        QVERIFY(screen.progress_at_rest());
        QVERIFY(screen.dialogs.boxes.empty());
        const QString preview = screen.preview()->toPlainText();
        QVERIFY(preview.startsWith(QStringLiteral("=== GEPLANTE ÄNDERUNGEN ===\n")));
        QVERIFY(preview.contains(QStringLiteral("Gesamtänderungen: 26\n")));

        std::ostringstream ignored;
        // Runs the core's analysis directly on the same folder and takes its texts as the expected
        // ones. This works because analysing renames nothing: the second call finds the same files
        // as the screen did. Only the backup lines can differ, as the clock may have moved on
        // between the two.
        const trelvane::SingleProjectAnalysis again =
            trelvane::analyze_single_project(project.root, program_cleanup_list(), ignored);
        // Has to come before the next line, which reads the optional without asking whether it
        // holds a text.
        QVERIFY(again.info_text.has_value());
        QCOMPARE(screen.info()->text(), q(*again.info_text));
        QCOMPARE(without_backup_stamp(preview), without_backup_stamp(q(again.preview_text)));
    }

    // Choosing a folder is enough: the screen fills the entry and starts the analysis without a
    // click on the analyse button. The chooser itself is the one recorded box.
    void browse_analyses_the_chosen_folder() {
        const TwelveScanProject project;
        Screen screen;
        screen.dialogs.folders.push_back(q(project.root));
        screen.button("browse_button")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 60000);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0], box("folder", "Stammverzeichnis auswählen", QString()));
        QCOMPARE(screen.entry()->text(), q(project.root));
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        QVERIFY(screen.execute()->isEnabled());
    }

    void cancelled_browse_does_nothing() {
        Screen screen;
        screen.entry()->setText(QStringLiteral("/kein/ordner"));
        // An empty optional stands for a cancelled chooser. The entry holds a folder that does not
        // exist, so an analysis started by mistake would show itself through a second box.
        screen.dialogs.folders.push_back(std::nullopt);
        screen.button("browse_button")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 60000);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.entry()->text(), QStringLiteral("/kein/ordner"));
        QCOMPARE(screen.status()->text(), QStringLiteral("Bereit"));
        QVERIFY(!screen.execute()->isEnabled());
    }

    void invalid_entry_shows_only_the_box_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << QStringLiteral("/gibt/es/nicht");
        // "file" is only a marker. The real path is known once the case has made its temporary
        // folder, and is put in its place there.
        QTest::newRow("a file") << QStringLiteral("file");
    }
    void invalid_entry_shows_only_the_box() {
        QFETCH(QString, entry);
        const TempDir temp;
        if (entry == QStringLiteral("file")) {
            trelvane::testing::write_file(temp / "datei.txt", "x");
            entry = q(temp / "datei.txt");
        }
        Screen screen;
        screen.analyse(trelvane::to_utf8(entry));

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0],
                 box("error", "Fehler",
                     QStringLiteral("Bitte wählen Sie ein gültiges Verzeichnis aus.")));
        QCOMPARE(screen.status()->text(), QStringLiteral("Bereit"));
        QCOMPARE(screen.info()->text(),
                 QStringLiteral("Bitte wählen Sie ein Projektverzeichnis aus."));
        QVERIFY(!screen.execute()->isEnabled());
        QVERIFY(screen.progress_at_rest());
    }

    // A path that is not a folder is turned away before the earlier plan is touched, so the plan
    // stays and can still be run. Compare stopped_analysis_keeps_the_first_project, where the
    // folder is valid, the analysis starts and the plan is lost.
    void invalid_entry_after_success_keeps_the_plan() {
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        const QString preview = screen.preview()->toPlainText();
        screen.analyse(project.pointcloud + "/Halle.lsdx");

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].text,
                 QStringLiteral("Bitte wählen Sie ein gültiges Verzeichnis aus."));
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        QCOMPARE(screen.preview()->toPlainText(), preview);

        screen.execute_answering(true);
        QCOMPARE(screen.dialogs.boxes.back(),
                 box("information", "Erfolg",
                     QStringLiteral("Alle Änderungen wurden erfolgreich ausgeführt!")));
    }

    void stopped_analysis_keeps_the_first_project_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("box_text");
        QTest::addColumn<QString>("status");
        QTest::newRow("point-cloud folder")
            << QStringLiteral("pointcloud") << QStringLiteral("PointCloud-Ordner nicht gefunden!")
            << QStringLiteral("Fehler: PointCloud-Ordner nicht gefunden");
        QTest::newRow("LSDX file")
            << QStringLiteral("lsdx") << QStringLiteral("LSDX-Datei nicht gefunden!")
            << QStringLiteral("Fehler: LSDX-Datei nicht gefunden");
    }
    void stopped_analysis_keeps_the_first_project() {
        QFETCH(QString, missing);
        QFETCH(QString, box_text);
        QFETCH(QString, status);
        const TwelveScanProject project;
        const std::string other = project.temp / "Leer";
        // Both variants are existing folders, so the entry check lets them through and the
        // analysis itself has to stop. For "lsdx" there is a point-cloud folder with nothing in
        // it; otherwise there is just a folder "Daten", and the point-cloud folder is not found.
        trelvane::testing::make_folder(
            missing == QStringLiteral("lsdx") ? other + "/Leer_PointCloud" : other + "/Daten");
        Screen screen;
        screen.analyse(project.root);
        const QString info = screen.info()->text();
        const QString preview = screen.preview()->toPlainText();
        screen.analyse(other);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0], box("error", "Fehler", box_text));
        // Recorded while the error box was open: the analysis still counted as running, and the
        // final status and the resting bar came only after the box was closed.
        QCOMPARE(screen.watching.behind[0].status, QStringLiteral("Analysiere Projekt..."));
        QVERIFY(screen.watching.behind[0].progress_running);
        QCOMPARE(screen.status()->text(), status);
        QCOMPARE(screen.info()->text(), info);
        QCOMPARE(screen.preview()->toPlainText(), preview);
        QVERIFY(screen.progress_at_rest());
        // The button stays enabled although no plan is left; the screen answers the click with an
        // information box and renames nothing.
        QVERIFY(screen.execute()->isEnabled());

        // The plan went with the stopped analysis: nothing to ask, nothing to do.
        screen.execute()->click();
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[1],
                 box("information", "Info", QStringLiteral("Keine Änderungen zum Ausführen.")));
        QVERIFY(screen.execute()->isEnabled());
        QCOMPARE(files_ending_in(project.pointcloud, ".lsd"), numbered_names("", 12, ".lsd"));
    }

    void odd_folder_is_refused_before_its_log_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("box_text");
        // The backslash is doubled, so the message is expected to show the control byte as the
        // four characters \x01 and not as the byte itself.
        const QString unusable = QStringLiteral(
            "Fehler bei der Analyse:\nDer Ordnername \"Ha\\x01lle\" enthält Steuerzeichen oder "
            "Bytes, die kein UTF-8 sind; die LSDX-Datei kann ihn nicht aufnehmen. Bitte den "
            "Projektordner umbenennen.");
        QTest::newRow("own point-cloud folder")
            << QStringLiteral("pointcloud") << QStringLiteral("PointCloud-Ordner nicht gefunden!");
        QTest::newRow("root folder")
            << QStringLiteral("root") << QStringLiteral("PointCloud-Ordner nicht gefunden!");
        QTest::newRow("control byte in the name") << QStringLiteral("control") << unusable;
    }
    void odd_folder_is_refused_before_its_log() {
        QFETCH(QString, kind);
        QFETCH(QString, box_text);
        const TempDir temp;
        const std::string halle =
            trelvane::testing::make_project(temp.path(), "Halle", with_scans(2));
        // The name holds a real control byte. The escape ends before the "l", which is no
        // hexadecimal digit, so the name is "Ha", the byte 1 and "lle".
        const std::string odd =
            trelvane::testing::make_project(temp.path(), "Ha\x01lle", with_scans(2));
        // Picks the folder to enter: the point-cloud folder of a good project with a slash at the
        // end, the file system's root, or the project with the control byte in its name.
        const std::string folder = kind == QStringLiteral("pointcloud")
                                       ? trelvane::testing::pointcloud_of(halle) + "/"
                                   : kind == QStringLiteral("root") ? std::string("/")
                                                                    : odd;
        const std::vector<std::string> before = tree_snapshot(temp.path());
        // The machine may already have such a file, so the case compares before and after instead
        // of asking for its absence.
        const bool root_log_before = trelvane::testing::exists("/renamer.log");
        Screen screen;
        screen.analyse(folder);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0], box("error", "Fehler", box_text));
        QVERIFY(tree_snapshot(temp.path()) == before);  // no "renamer.log" anywhere
        QCOMPARE(trelvane::testing::exists("/renamer.log"), root_log_before);
        QVERIFY(!screen.execute()->isEnabled());
    }

    void control_bytes_of_a_path_are_shown_escaped() {
        const TempDir temp;
        // The parent folder's name holds an escape sequence and a bell character. The project name
        // itself is plain, so the analysis goes through, unlike with a control byte in the project
        // folder's own name.
        const std::string root =
            trelvane::testing::make_project(temp / "M\x1b[2J\x07", "Halle", with_scans(1));
        Screen screen;
        screen.analyse(root + "/");

        QVERIFY(screen.dialogs.boxes.empty());
        const QString preview = screen.preview()->toPlainText();
        QVERIFY2(preview.contains(QStringLiteral("M\\x1b[2J\\x07/Halle/")), qPrintable(preview));
        // Looks for the raw characters as well: the escaped form could be there and the control
        // characters still slip through elsewhere in the preview.
        QVERIFY(!preview.contains(QChar(0x1b)) && !preview.contains(QChar(0x07)));
        QVERIFY(preview.contains(QStringLiteral("1.lsd → Halle_01.lsd")));
        // The log keeps the bytes as they are.
        const std::string log = trelvane::testing::read_file(root + "/renamer.log");
        QVERIFY(log.find("M\x1b[2J\x07/Halle/") != std::string::npos);
    }

    void failed_analysis_reports_the_error() {
        const TwelveScanProject project;
        // The project log cannot be opened where a folder holds its name.
        const TempDir temp;
        const std::string blocked =
            trelvane::testing::make_project(temp.path(), "Gesperrt", with_scans(2));
        // A folder of this name cannot be opened as a file, so the failure comes from the file
        // system and needs no special rights.
        trelvane::testing::make_folder(blocked + "/renamer.log");
        Screen screen;
        screen.analyse(project.root);
        screen.analyse(blocked);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(screen.dialogs.boxes[0].title, QStringLiteral("Fehler"));
        QVERIFY2(
            screen.dialogs.boxes[0].text.startsWith(QStringLiteral("Fehler bei der Analyse:\n")),
            qPrintable(screen.dialogs.boxes[0].text));
        // The message has to go on after its fixed opening: the error's own text, which depends on
        // the system, must follow.
        QVERIFY(screen.dialogs.boxes[0].text.size() >
                QStringLiteral("Fehler bei der Analyse:\n").size());
        QCOMPARE(screen.watching.behind[0].status, QStringLiteral("Analysiere Projekt..."));
        QCOMPARE(screen.status()->text(), QStringLiteral("Fehler bei der Analyse"));
        QVERIFY(screen.progress_at_rest());
        QVERIFY(screen.execute()->isEnabled());
        // The first project's plan went when the second analysis began, so even a failed analysis
        // leaves nothing to run.
        screen.execute()->click();
        QCOMPARE(screen.dialogs.boxes.back().text,
                 QStringLiteral("Keine Änderungen zum Ausführen."));
    }

    void no_to_the_question_changes_nothing() {
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        // Taken after the analysis, which has written its log by then. What is compared is thus
        // only what the refused execution might have done.
        const std::vector<std::string> before = tree_snapshot(project.temp.path());
        const QString preview = screen.preview()->toPlainText();
        screen.execute_answering(false);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0], box("question", "Bestätigung", twelve_scan_question));
        // The snapshot holds renamer.log too: not a line was written.
        QVERIFY(tree_snapshot(project.temp.path()) == before);
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        QCOMPARE(screen.preview()->toPlainText(), preview);
        QVERIFY(screen.execute()->isEnabled());
        QVERIFY(screen.progress_at_rest());
    }

    void yes_carries_the_plan_out() {
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        const QString info = screen.info()->text();
        // Kept to compare with the preview behind the closing box, which must still be the old
        // one, and then with the text that replaces it.
        const QString preview = screen.preview()->toPlainText();
        screen.execute_answering(true);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[0], box("question", "Bestätigung", twelve_scan_question));
        QCOMPARE(screen.dialogs.boxes[1],
                 box("information", "Erfolg",
                     QStringLiteral("Alle Änderungen wurden erfolgreich ausgeführt!")));
        // Nothing starts before the answer; the preview changes only once the box is closed.
        const Behind& asked = screen.watching.behind[0];
        QCOMPARE(asked.status, twelve_scan_status);
        QVERIFY(!asked.progress_running);
        QVERIFY(asked.execute_enabled);
        const Behind& done = screen.watching.behind[1];
        QCOMPARE(done.status, QStringLiteral("Alle Änderungen erfolgreich ausgeführt!"));
        QVERIFY(!done.execute_enabled);
        QCOMPARE(done.preview, preview);
        QCOMPARE(screen.status()->text(),
                 QStringLiteral("Alle Änderungen erfolgreich ausgeführt!"));
        QCOMPARE(screen.preview()->toPlainText(),
                 QStringLiteral("Alle Änderungen wurden erfolgreich ausgeführt.\n\nSie können nun "
                                "ein neues Projekt auswählen."));
        QCOMPARE(screen.info()->text(), info);
        QVERIFY(!screen.execute()->isEnabled());
        QVERIFY(screen.progress_at_rest());

        QCOMPARE(files_ending_in(project.pointcloud, ".lsd"), numbered_names("Halle_", 12, ".lsd"));
        QCOMPARE(files_ending_in(project.previews, ".png"), numbered_names("Halle_", 12, ".png"));
        const std::string lsdx = trelvane::testing::read_file(project.pointcloud + "/Halle.lsdx");
        QVERIFY(lsdx.find("name=\"Halle_12\"") != std::string::npos);
        // The backup's name ends in a time stamp, so the case searches for its fixed beginning
        // instead of a full name.
        bool backup_made = false;
        for (const std::string& name : trelvane::testing::sorted_entries(project.pointcloud)) {
            backup_made = backup_made || name.starts_with("Halle.lsdx.backup_");
        }
        QVERIFY(backup_made);
    }

    // The LSD files are renamed in one folder and the previews in another. With just the preview
    // folder immutable the run fails part of the way, and the LSD files must get their old names
    // back.
    void failed_execution_can_be_repeated() {
        if (geteuid() != 0) {
            QSKIP("needs root to make the preview folder immutable");
        }
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        const QString preview = screen.preview()->toPlainText();
        trelvane::testing::set_immutable(project.previews, true);
        screen.execute_answering(true);
        // Cleared before the first check. A failing check leaves the case at once, and an
        // immutable folder would then stay behind and keep the temporary folder from being
        // removed.
        trelvane::testing::set_immutable(project.previews, false);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        // Refers into the vector of boxes, which may move its contents when another box is added.
        // It may be used only up to the next click that opens one.
        const Box& failure = screen.dialogs.boxes[1];
        QCOMPARE(failure.kind, QStringLiteral("error"));
        QCOMPARE(failure.title, QStringLiteral("Fehler"));
        QVERIFY2(failure.text.startsWith(QStringLiteral("Fehler bei der Ausführung:\n")),
                 qPrintable(failure.text));
        QVERIFY2(failure.text.contains(QStringLiteral("alten Namen")), qPrintable(failure.text));
        // The error box opens while the screen still shows the run: busy bar, old status, execute
        // button locked. The widgets are set back only after the box is closed.
        QCOMPARE(screen.watching.behind[1].status, QStringLiteral("Führe Änderungen aus..."));
        QVERIFY(screen.watching.behind[1].progress_running);
        QVERIFY(!screen.watching.behind[1].execute_enabled);
        QCOMPARE(screen.status()->text(), QStringLiteral("Fehler bei der Ausführung"));
        QVERIFY(screen.execute()->isEnabled());
        QVERIFY(screen.progress_at_rest());
        QCOMPARE(screen.preview()->toPlainText(), preview);
        QCOMPARE(files_ending_in(project.pointcloud, ".lsd"), numbered_names("", 12, ".lsd"));
        QCOMPARE(files_ending_in(project.previews, ".png"), numbered_names("", 12, ".png"));

        // The plan was kept: once the folder can be written, the same plan goes through.
        screen.execute_answering(true);
        // Two boxes for each of the two runs: the question and the result.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{4});
        QCOMPARE(screen.dialogs.boxes[3].title, QStringLiteral("Erfolg"));
        QCOMPARE(files_ending_in(project.previews, ".png"), numbered_names("Halle_", 12, ".png"));
        QVERIFY(!screen.execute()->isEnabled());
    }

    // A run whose history cannot be written (a full disk) stands, but is told as one that
    // cannot be undone; a commit that leaves the journal names the way to recovery.
    void incomplete_commit_is_told_not_as_success_data() {
        // The call goes through the table as an int and is cast back in the case, since Qt Test
        // needs column types known to Qt's meta-type system, which int is without further
        // declaration.
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("path_end");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("history") << static_cast<int>(trelvane::platform_seam::Call::write)
                                 << QStringLiteral(".trelvane-letzter-lauf") << ENOSPC
                                 << QStringLiteral("warning")
                                 << QStringLiteral("kann nicht rückgängig gemacht werden");
        QTest::newRow("journal") << static_cast<int>(trelvane::platform_seam::Call::unlink)
                                 << QStringLiteral(".trelvane-lauf.journal") << EIO
                                 << QStringLiteral("error")
                                 << QStringLiteral("trelvane-cli recover");
    }
    void incomplete_commit_is_told_not_as_success() {
        QFETCH(int, call);
        QFETCH(QString, path_end);
        QFETCH(int, error);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        // Armed after the analysis, so the error can only hit the execution, and disarmed before
        // the checks, which may leave the case early. The row gives the kind of call, the end of
        // the path and the error number.
        trelvane::platform_seam::arm({{static_cast<trelvane::platform_seam::Call>(call),
                                       path_end.toStdString(), 0, error, false, 1}});
        screen.execute_answering(true);
        trelvane::platform_seam::disarm();

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        const Box& end = screen.dialogs.boxes[1];
        QCOMPARE(end.kind, kind);
        QVERIFY2(end.text.contains(told), qPrintable(end.text));
        // The new names are on disk in both rows, yet the message must not speak of success,
        // because the user still has something to know or to do.
        QVERIFY2(!end.text.contains(QStringLiteral("erfolgreich")), qPrintable(end.text));
        QVERIFY(!screen.execute()->isEnabled());
        // The failure comes after the renames, so all twelve files bear their new names. That is
        // also why the execute button stays locked: this plan has been carried out.
        QCOMPARE(files_ending_in(project.pointcloud, ".lsd"), numbered_names("Halle_", 12, ".lsd"));
    }

    // A rename fails and its undo fails too: the plan goes, and neither this screen nor the
    // command line runs over the displaced files again or reports success.
    // An interrupted run met by the analysis: the user's choice is carried out first, then the
    // analysis goes on over the recovered project.
    void interrupted_run_is_recovered_before_the_analysis_data() {
        // The status tells the two ways apart. Rolled back, the three scans still need 6 renames
        // and the two fixed entries, 8 in all; finished, only those two are left.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("first_lsd");
        QTest::newRow("Zurückrollen")
            << QStringLiteral("Zurückrollen") << QStringLiteral("Zurückgerollt: ")
            << QStringLiteral("Analyse abgeschlossen: 8 Änderungen geplant")
            << QStringLiteral("1.lsd");
        QTest::newRow("Abschließen")
            << QStringLiteral("Abschließen") << QStringLiteral("Abgeschlossen: ")
            << QStringLiteral("Analyse abgeschlossen: 2 Änderungen geplant")
            << QStringLiteral("Halle_01.lsd");
    }
    void interrupted_run_is_recovered_before_the_analysis() {
        QFETCH(QString, choice);
        QFETCH(QString, done);
        QFETCH(QString, status);
        QFETCH(QString, first_lsd);
        TempDir temp;
        const std::string root =
            trelvane::testing::make_project(temp.path(), "Halle", with_scans(3));
        // Stops the run after four renames: three LSD files to temporary names and one of them on
        // to its new name. That gives the numbers expected in the box: 6 planned, 3 previews under
        // old names, 2 files under temporary names, 1 under its new one.
        trelvane::testing::interrupt_project_rename(root, 4);
        Screen screen;
        screen.dialogs.choices.push_back(choice);
        screen.entry()->setText(q(root));
        // Clicked directly, not through analyse(), which would wait for the end. The four checks
        // that follow need the moment right after the click, before the event loop runs again and
        // a box can open.
        screen.button("analyze_button")->click();
        // The journal is read on the worker, then the recovery goes there, the screen taking no
        // input meanwhile; the question and the boxes come on the interface thread.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{0});
        QVERIFY(screen.screen->processing());
        QVERIFY(!screen.button("analyze_button")->isEnabled());
        QVERIFY(!screen.entry()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 60000);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[0].kind, QStringLiteral("choice"));
        QVERIFY2(screen.dialogs.boxes[0].text.startsWith(
                     QStringLiteral("Art des Laufs: Einzelprojekt-Umbenennung\nBegonnen: ")),
                 qPrintable(screen.dialogs.boxes[0].text));
        QVERIFY(screen.dialogs.boxes[0].text.contains(QStringLiteral(
            "\nDateien: 6 geplant, 3 unter altem Namen, 2 unter temporärem Namen, 1 unter neuem "
            "Namen\n")));
        QCOMPARE(screen.dialogs.boxes[1].title, QStringLiteral("Info"));
        QVERIFY(screen.dialogs.boxes[1].text.startsWith(done));
        QCOMPARE(screen.status()->text(), status);
        QVERIFY(screen.execute()->isEnabled());
        const std::string pointcloud = trelvane::testing::pointcloud_of(root);
        QVERIFY(trelvane::testing::exists(pointcloud + "/" + first_lsd.toStdString()));
        QVERIFY(!trelvane::testing::exists(root + "/.trelvane-lauf.journal"));
    }

    // Abbrechen, and a journal the disk does not match, leave the project as it is and no plan.
    void interrupted_run_left_alone_stops_the_analysis_data() {
        QTest::addColumn<bool>("spoiled");
        QTest::addColumn<QString>("buttons");
        QTest::newRow("Abbrechen")
            << false << QStringLiteral("[Zurückrollen|Abschließen|Abbrechen]");
        QTest::newRow("file moved by hand") << true << QStringLiteral("[Abbrechen]");
    }
    void interrupted_run_left_alone_stops_the_analysis() {
        QFETCH(bool, spoiled);
        QFETCH(QString, buttons);
        // A good project analysed first, so that there is a plan to lose when the interrupted one
        // is left alone.
        const TwelveScanProject ready;
        TempDir temp;
        const std::string root =
            trelvane::testing::make_project(temp.path(), "Halle", with_scans(3));
        trelvane::testing::interrupt_project_rename(root, 4);
        const std::string pointcloud = trelvane::testing::pointcloud_of(root);
        if (spoiled) {
            // Takes away the one file that already had its new name. It then stands under none of
            // the names the journal knows, so rolling back and finishing are both impossible and
            // only "Abbrechen" is offered.
            std::filesystem::rename(pointcloud + "/Halle_01.lsd", temp / "weg.lsd");
        }
        Screen screen;
        screen.analyse(ready.root);
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        const std::vector<std::string> before = tree_snapshot(temp.path());
        screen.dialogs.choices.push_back(QStringLiteral("Abbrechen"));
        screen.analyse(root);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        const QString& text = screen.dialogs.boxes[0].text;
        // The opening bracket is cut off and put back after a line break. The buttons must thus be
        // the whole last line: with "[Abbrechen]" no other button may stand before it.
        QVERIFY2(text.endsWith(QStringLiteral("\n[") + buttons.mid(1)), qPrintable(text));
        // Compares two truth values, so the row without a moved file also checks that the
        // complaint is not there. The file is named by its old name, 1.lsd.
        QCOMPARE(text.contains(q("Datei fehlt: " + pointcloud + "/1.lsd")), spoiled);
        QCOMPARE(screen.status()->text(),
                 QStringLiteral("Unterbrochener Lauf nicht wiederhergestellt: keine Analyse"));
        QVERIFY(tree_snapshot(temp.path()) == before);
        // The plan of the project analysed before is gone too: nothing runs until a new analysis.
        screen.execute()->click();
        QCOMPARE(screen.dialogs.boxes.back(),
                 box("information", "Info", QStringLiteral("Keine Änderungen zum Ausführen.")));
    }

    // A journal naming a file outside the project is damaged: the analysis refuses it before
    // any change, naming the journal and the entry, and offers no recovery.
    void damaged_journal_stops_the_analysis_before_any_change() {
        TempDir temp;
        const std::string root =
            trelvane::testing::make_project(temp.path(), "Halle", with_scans(3));
        trelvane::testing::interrupt_project_rename(root, 4);
        const std::string journal = root + "/.trelvane-lauf.journal";
        std::string text = trelvane::testing::read_file(journal);
        const std::string entry = "\tpunktwolke:1.lsd\t";
        // Has to hold before the replacement: with the entry not found, replace() would get npos
        // as its position and throw.
        QVERIFY(text.find(entry) != std::string::npos);
        text.replace(text.find(entry), entry.size(), "\tpunktwolke:../decoy.lsd\t");
        trelvane::testing::write_file(journal, text);
        trelvane::testing::write_file(temp / "decoy.lsd", "Köder");
        const std::vector<std::string> before = tree_snapshot(temp.path());
        Screen screen;
        screen.analyse(root);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].title, QStringLiteral("Fehler"));
        // Checks the opening of the message only, up to the entry it names, so the wording of the
        // reason behind it stays free.
        QVERIFY2(screen.dialogs.boxes[0].text.startsWith(
                     q("Laufjournal beschädigt: " + journal +
                       " (Eintrag \"umbenennung\": \"Halle_PointCloud/../decoy.lsd\" ")),
                 qPrintable(screen.dialogs.boxes[0].text));
        QVERIFY(tree_snapshot(temp.path()) == before);
        QCOMPARE(screen.status()->text(), QStringLiteral("Wiederherstellung fehlgeschlagen"));
    }

    // Follows the worst case through: the run fails, its undo fails, the command line is tried,
    // then the project is recovered and the plan run again. The boxes add up over the whole case,
    // so their positions depend on the steps before.
    void failed_undo_is_never_followed_by_success() {
        if (geteuid() != 0) {
            QSKIP("needs root to make the point-cloud folder immutable");
        }
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        // Made after the project, so it is destroyed first and unseals the folder before the
        // temporary folder is removed.
        SealAfterFirstNewName seal(project.pointcloud);
        screen.execute_answering(true);
        seal.release();

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        // A copy, not a reference, because more boxes are added later in this case.
        const QString failure = screen.dialogs.boxes[1].text;
        QVERIFY2(failure.startsWith(QStringLiteral("Fehler bei der Ausführung:\n")),
                 qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("Rückgängigmachen fehlgeschlagen")),
                 qPrintable(failure));
        QVERIFY(failure.contains(
            q(project.pointcloud + "/Halle_01.lsd → " + project.pointcloud + "/1.lsd")));
        std::vector<std::string> temp_names;
        for (const std::string& name : trelvane::testing::sorted_entries(project.pointcloud)) {
            if (name.find(".lsd_temp_") != std::string::npos) {
                temp_names.push_back(name);
                QVERIFY2(failure.contains(q(project.pointcloud + "/" + name)), name.c_str());
            }
        }
        // Twelve LSD files were moved to temporary names and one went on to Halle_01.lsd before
        // the folder was sealed: 12 - 1 = 11.
        QCOMPARE(temp_names.size(), std::size_t{11});
        QCOMPARE(screen.status()->text(), QStringLiteral("Fehler bei der Ausführung"));
        // Differs from failed_execution_can_be_repeated, where all files were back under their old
        // names. Here the plan no longer fits the disk and must not run again.
        QVERIFY(!screen.execute()->isEnabled());

        // The run's journal stays after the failed undo: the command line refuses the project,
        // pointing to recover, and changes nothing.
        std::istringstream in;
        std::ostringstream out, err;
        const std::vector<std::string> before = tree_snapshot(project.temp.path());
        // The command line is called within this process, with its streams caught. --yes leaves no
        // question open, so the exit code 1 comes from the journal it found and not from a refused
        // confirmation.
        QCOMPARE(trelvane::cli::run({"rename", "--yes", project.root}, in, out, err, {}), 1);
        QVERIFY2(err.str().find("Im Projekt liegt das Journal eines unterbrochenen Laufs: " +
                                project.root + "/.trelvane-lauf.journal") != std::string::npos,
                 err.str().c_str());
        QVERIFY2(err.str().find("trelvane-cli recover [--rollback | --finish] " + project.root) !=
                     std::string::npos,
                 err.str().c_str());
        QVERIFY2(out.str().find("erfolgreich") == std::string::npos, out.str().c_str());
        QVERIFY(tree_snapshot(project.temp.path()) == before);

        // A new analysis asks first, with where the files stand; rolling back puts them all
        // back, the analysis goes on, and the plan now runs to its end.
        screen.dialogs.choices.push_back(QStringLiteral("Zurückrollen"));
        screen.analyse(project.root);
        // The two boxes of the failed run, then the choice and the report of the recovery.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{4});
        const Box& choice = screen.dialogs.boxes[2];
        QCOMPARE(choice.kind, QStringLiteral("choice"));
        QCOMPARE(choice.title, QStringLiteral("Unterbrochener Lauf gefunden"));
        // The 24 files are the 12 previews, not yet touched, and the 12 LSD files, 11 of them
        // under temporary names and 1 under its new one.
        QVERIFY2(choice.text.contains(QStringLiteral(
                     "\nDateien: 24 geplant, 12 unter altem Namen, 11 unter temporärem Namen, 1 "
                     "unter neuem Namen\nLSDX-Datei: alter Inhalt (wie das Backup)\n")),
                 qPrintable(choice.text));
        QVERIFY(choice.text.endsWith(QStringLiteral("\n[Zurückrollen|Abschließen|Abbrechen]")));
        QCOMPARE(screen.dialogs.boxes[3].title, QStringLiteral("Info"));
        QVERIFY(screen.dialogs.boxes[3].text.startsWith(QStringLiteral("Zurückgerollt: ")));
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        for (const std::string& name : trelvane::testing::sorted_entries(project.pointcloud)) {
            // The underscore matters: Halle.lsdx and its backups rightly stay in the folder and do
            // not begin with "Halle_".
            QVERIFY2(name.find("_temp_") == std::string::npos && !name.starts_with("Halle_"),
                     name.c_str());
        }
        screen.execute_answering(true);
        QVERIFY(has_success_box(screen.dialogs.boxes));
        // A run that ends well takes its journal away, so the next analysis has nothing to ask.
        QVERIFY(!trelvane::testing::exists(project.root + "/.trelvane-lauf.journal"));
    }

    // Reloading changes the label and nothing else. The plan and the preview still stand as they
    // were made with the list read before; a changed list takes effect with the next analysis.
    void reload_reports_the_list_and_keeps_the_plan() {
        const TwelveScanProject project;
        Screen screen;
        screen.analyse(project.root);
        const QString info = screen.info()->text();
        const QString preview = screen.preview()->toPlainText();
        screen.button("reload_button")->click();

        const std::vector<std::string> strings = program_cleanup_list();
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0],
                 box("information", "Info",
                     QStringLiteral("Konfiguration neu geladen.\n%1 Cleanup-Strings gefunden.")
                         .arg(strings.size())));
        QCOMPARE(screen.cleanup()->text(),
                 expected_cleanup_label(q(trelvane::join_strings(strings, ", "))));
        QCOMPARE(screen.info()->text(), info);
        QCOMPARE(screen.preview()->toPlainText(), preview);
        QCOMPARE(screen.status()->text(), twelve_scan_status);
        QVERIFY(screen.execute()->isEnabled());
    }

    // The screen reads the list from the program folder it is given.
    void reload_without_cleanup_strings_data() {
        QTest::addColumn<bool>("file_present");
        QTest::newRow("file missing") << false;
        QTest::newRow("file empty") << true;
    }
    void reload_without_cleanup_strings() {
        QFETCH(bool, file_present);
        const TempDir temp;
        if (file_present) {
            trelvane::testing::write_file(temp / "cluster_cleanup.txt", "");
        }
        // The temporary folder takes the place of the program folder, so the build's own list
        // plays no part here.
        Screen screen(false, temp.path());
        const QString label = expected_cleanup_label(QStringLiteral("(keine)"));
        QCOMPARE(screen.cleanup()->text(), label);
        screen.button("reload_button")->click();

        // A missing and an empty file look the same to the user, in the label and in the box. Only
        // the console tells them apart.
        QCOMPARE(screen.cleanup()->text(), label);
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0],
                 box("information", "Info",
                     QStringLiteral("Konfiguration neu geladen.\n0 Cleanup-Strings gefunden.")));
        // The load lines go to the console the screen was given: one per load of a file.
        QCOMPARE(screen.console.str().empty(), !file_present);
    }

    // The counterpart of the warning during a run: with the screen idle, the click calls the
    // return action once and opens no box.
    void back_button_returns_to_the_menu() {
        Screen screen;
        screen.button("back_button")->click();
        QCOMPARE(screen.returns, 1);
        QVERIFY(screen.dialogs.boxes.empty());
    }
};

int main(int argc, char** argv) {
    // Has to exist before the first widget is made, and the C locale is set after it, since its
    // constructor would overwrite an earlier setting.
    QApplication app(argc, argv);
    // Qt set the locale from the environment; the tests must not depend on it.
    std::setlocale(LC_ALL, "C.UTF-8");
    // Fixes the default that Qt uses for formatting numbers and dates, so results do not change
    // with the machine's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestTrelvaneRenamer test;
    // The result is 0 when no case failed and becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}

#include "test_trelvane_renamer.moc"
