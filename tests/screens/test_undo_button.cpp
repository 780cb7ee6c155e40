/*
 * Drives the renamer screen through its own widgets and checks when undoing the last run is
 * offered, asked about, refused and carried out on files in temporary folders. Most tests build a
 * Screen, let RenamedProject execute a rename through it, analyse the project again and click
 * undo, then compare the recorded boxes, the preview and snapshots of the folder. The scripted
 * dialogs are shared with the screen: answers go in before a click, boxes are read after it. Files
 * are handled on a worker thread, so a check waits for processing() to end unless the state during
 * the work is its subject.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <clocale>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "merge/merge_projects.h"
#include "merge/merge_run.h"
#include "project/discovery.h"
#include "project/program_folder.h"
#include "recovery/undo_run.h"
#include "screens/trelvane_renamer.h"
#include "tests/screens/held_run.h"
#include "tests/screens/scripted_dialogs.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

using trelvane::TrelvaneRenamer;
using trelvane::testing::TempDir;
using trelvane::testing::tree_snapshot;
using Box = ScriptedDialogs::Box;

namespace fs = std::filesystem;

namespace {

struct Screen {
    Screen() {
        auto* views = new QVBoxLayout(&window);
        screen = new TrelvaneRenamer(
            &window, [] {}, {dialogs, trelvane::program_folder(), console}, &window);
        views->addWidget(screen);
        // Showing the window makes the layout run, so the button positions compared in the tests
        // are final ones.
        window.show();
    }

    QPushButton* button(const char* name) const {
        // The lookup goes by object name and gives null for an unknown one, so these names must
        // match those set in the screen.
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QPushButton* undo() const { return button("undo_button"); }
    QPushButton* execute() const { return button("execute_button"); }
    QLineEdit* entry() const {
        return window.findChild<QLineEdit*>(QStringLiteral("root_dir_edit"));
    }
    QString status() const {
        return window.findChild<QLabel*>(QStringLiteral("status_label"))->text();
    }
    QString preview() const {
        return window.findChild<QPlainTextEdit*>(QStringLiteral("preview_text"))->toPlainText();
    }
    void analyse(const std::string& folder) {
        entry()->setText(q(folder));
        button("analyze_button")->click();
        // The analysis goes on the worker thread: this waits for its end.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }
    // An execution goes on a worker thread: this waits for its end.
    void click_answering(QPushButton* pressed, bool yes) {
        // The answer is queued before the click because the question comes up while the screen is
        // working, when the test can no longer step in.
        dialogs.answers.push_back(yes);
        pressed->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->processing(), 60000);
    }

    // The window is declared after the dialogs and the console and so destroyed before them, which
    // keeps both alive for as long as the screen inside it.
    ScriptedDialogs dialogs;
    std::ostringstream console;
    QWidget window;
    TrelvaneRenamer* screen = nullptr;
};

// A project "Halle" with four scans, renamed through the screen.
struct RenamedProject {
    TempDir temp;
    std::string root = trelvane::testing::make_project(
        temp.path(), "Halle", trelvane::testing::ProjectShape{4, true, {}, {}});
    std::string pointcloud = trelvane::testing::pointcloud_of(root);
    // Members are initialised in the order of their declaration, so this snapshot shows the folder
    // before the constructor body renames anything.
    std::vector<std::string> before = tree_snapshot(pointcloud);

    explicit RenamedProject(Screen& screen) {
        screen.analyse(root);
        screen.click_answering(screen.execute(), true);
        // Drops the boxes of the rename, so that a test counts its own from index 0.
        screen.dialogs.boxes.clear();
    }
};

const QString undo_question =
    QStringLiteral("Möchten Sie den letzten Lauf wirklich rückgängig machen?");

// The point-cloud folder without the LSDX backups, which the run and the undo leave.
std::vector<std::string> without_backups(std::vector<std::string> entries) {
    // Works on a by-value copy, so the caller's snapshot stays complete. Filtering both sides of a
    // comparison leaves the other entries to be matched exactly.
    std::erase_if(entries, [](const std::string& entry) {
        return entry.find(".backup_") != std::string::npos;
    });
    return entries;
}

}  // namespace

// QtTest runs each private slot as a test, except cleanup, which it calls after each one. The
// tests share no members: each builds its own screen and folders.
class TestUndoButton : public QObject {
    Q_OBJECT

  private slots:
    // The test's Screen is a local and already destroyed here; waiting for zero top-level widgets
    // keeps a leftover window from reaching the next test.
    void cleanup() { QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0); }

    void button_follows_the_analysed_project() {
        Screen screen;
        QVERIFY(screen.undo());
        QCOMPARE(screen.undo()->text(), QStringLiteral("Rückgängig"));
        QVERIFY(!screen.undo()->isEnabled());
        QVERIFY(screen.undo()->geometry().right() < screen.execute()->geometry().left());
        QCOMPARE(screen.undo()->geometry().top(), screen.execute()->geometry().top());

        RenamedProject project(screen);
        // Enabled by an analysis only, as the question follows the project on disk.
        QVERIFY(!screen.undo()->isEnabled());
        screen.analyse(project.root);
        QVERIFY(screen.undo()->isEnabled());

        const TempDir other;
        // A project that has had no run leaves nothing to undo, so moving to it must switch the
        // button off again.
        screen.analyse(trelvane::testing::make_project(
            other.path(), "Neu", trelvane::testing::ProjectShape{2, true, {}, {}}));
        QVERIFY(!screen.undo()->isEnabled());

        // Overwriting the LSDX after the run means the project is no longer as the run left it, so
        // the same folder that offered an undo above now offers none.
        trelvane::testing::write_file(project.pointcloud + "/Halle.lsdx", "<LSDX />");
        screen.analyse(project.root);
        QVERIFY(!screen.undo()->isEnabled());
    }

    // A history naming a file outside the project is damaged: the analysis offers no undo.
    void history_naming_a_file_outside_offers_no_undo() {
        Screen screen;
        RenamedProject project(screen);
        const std::string history = project.root + "/.trelvane-letzter-lauf";
        std::string text = trelvane::testing::read_file(history);
        const std::string entry = "\tpunktwolke:Halle_01.lsd\n";
        // Guards the replacement below: without a match, find gives npos and replace would throw
        // instead of failing the test with a clear message.
        QVERIFY(text.find(entry) != std::string::npos);
        text.replace(text.find(entry), entry.size(), "\tpunktwolke:../decoy.lsd\n");
        trelvane::testing::write_file(history, text);
        trelvane::testing::write_file(project.temp / "decoy.lsd", "Köder");
        screen.analyse(project.root);

        QVERIFY(!screen.undo()->isEnabled());
        QVERIFY(screen.dialogs.boxes.empty());
        QCOMPARE(trelvane::testing::read_file(project.temp / "decoy.lsd"), std::string("Köder"));
    }

    void no_to_the_question_changes_nothing() {
        Screen screen;
        RenamedProject project(screen);
        screen.analyse(project.root);
        // Taken over the whole project folder, not just the point cloud, so a change beside the
        // scans would show as well.
        const std::vector<std::string> renamed = tree_snapshot(project.root);
        screen.click_answering(screen.undo(), false);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0],
                 (Box{QStringLiteral("question"), QStringLiteral("Bestätigung"), undo_question}));
        // The expected text is examined afresh from disk, which works because a declined undo
        // leaves the files as they were.
        QCOMPARE(screen.preview(),
                 q(trelvane::undo_preview_text(trelvane::examine_undo(project.root))));
        // The rows show the way back: the run turned 1.lsd into Halle_01.lsd, so the undo lists
        // Halle_01.lsd first.
        QVERIFY(screen.preview().contains(QStringLiteral("   Halle_01.lsd → 1.lsd\n")));
        QVERIFY(tree_snapshot(project.root) == renamed);
        QVERIFY(screen.undo()->isEnabled());
    }

    void yes_undoes_the_run_and_reports() {
        Screen screen;
        RenamedProject project(screen);
        screen.analyse(project.root);
        // Checked beforehand so that the disabled button further down is known to be an effect of
        // the undo.
        QVERIFY(screen.execute()->isEnabled());
        screen.click_answering(screen.undo(), true);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[1],
                 (Box{QStringLiteral("information"), QStringLiteral("Erfolg"),
                      q(trelvane::undo_done_text)}));
        QVERIFY(without_backups(tree_snapshot(project.pointcloud)) ==
                without_backups(project.before));
        // The plan of the analysis no longer fits the files, and nothing is left to undo.
        QVERIFY(!screen.execute()->isEnabled());
        QVERIFY(!screen.undo()->isEnabled());
        QVERIFY(screen.preview().startsWith(QStringLiteral("Der letzte Lauf wurde rückgängig")));
    }

    // The undo goes on the worker: held before its first file step, the window keeps running
    // and takes no input but the way back, which warns; released, the undo ends as before.
    void held_undo_keeps_the_event_loop_running() {
        Screen screen;
        RenamedProject project(screen);
        screen.analyse(project.root);
        const std::vector<std::string> renamed = tree_snapshot(project.pointcloud);
        HeldRun held([] { return true; });
        // Set only after the rename and the analysis, so that the hook holds the undo and not the
        // run that prepares it.
        screen.screen->set_step_hook(held.hook());

        // Done by hand instead of through click_answering, which would wait for an end that cannot
        // come while the run is held.
        screen.dialogs.answers.push_back(true);
        screen.undo()->click();
        QVERIFY(held.wait_until_held());
        // The ticks must arrive while the worker stands still, which shows that the interface
        // thread is not blocked by it.
        QCOMPARE(timer_ticks(), 10);
        QVERIFY(screen.screen->processing());
        for (const char* name : {"undo_button", "execute_button", "analyze_button", "browse_button",
                                 "reload_button", "quit_button", "cancel_button"}) {
            QVERIFY2(!screen.button(name)->isEnabled(), name);
        }
        QVERIFY(!screen.entry()->isEnabled());
        QCOMPARE(screen.status(), QStringLiteral("Mache den letzten Lauf rückgängig..."));
        // No scan has moved yet; the filter keeps the check independent of whether a backup has
        // already been written.
        QVERIFY(without_backups(tree_snapshot(project.pointcloud)) == without_backups(renamed));
        screen.button("back_button")->click();
        QCOMPARE(screen.dialogs.boxes.back(),
                 (Box{QStringLiteral("warning"), QStringLiteral("Warnung"),
                      QStringLiteral("Bitte warten Sie, bis die Ausführung abgeschlossen ist.")}));
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);

        // Three boxes in order: the question at 0, the warning from the back button at 1 and the
        // success message at 2.
        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{3});
        QCOMPARE(screen.dialogs.boxes[2],
                 (Box{QStringLiteral("information"), QStringLiteral("Erfolg"),
                      q(trelvane::undo_done_text)}));
        QVERIFY(without_backups(tree_snapshot(project.pointcloud)) ==
                without_backups(project.before));
        QCOMPARE(screen.status(), QStringLiteral("Letzter Lauf rückgängig gemacht"));
        QVERIFY(screen.button("analyze_button")->isEnabled());
        QVERIFY(screen.entry()->isEnabled());
        QVERIFY(!screen.undo()->isEnabled());
        QVERIFY(!screen.execute()->isEnabled());
    }

    void project_changed_after_the_analysis_is_refused_without_a_question() {
        Screen screen;
        RenamedProject project(screen);
        screen.analyse(project.root);
        // Removed after the analysis, so the button is still enabled from the older state and the
        // click itself has to find the gap.
        fs::remove(project.pointcloud + "/Halle_03.lsd");
        const std::vector<std::string> changed = tree_snapshot(project.root);
        screen.undo()->click();
        // The history and its files are examined on the worker; the box follows on the
        // interface thread.
        QVERIFY(screen.screen->processing());
        QVERIFY(screen.dialogs.boxes.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.screen->processing(), 30000);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{1});
        QCOMPARE(screen.dialogs.boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(screen.dialogs.boxes[0].title, QStringLiteral("Fehler"));
        QVERIFY(screen.dialogs.boxes[0].text.contains(QStringLiteral("Halle_03.lsd")));
        QVERIFY(screen.preview().contains(QStringLiteral("Umbenannte Datei fehlt: ")));
        QVERIFY(!screen.undo()->isEnabled());
        QVERIFY(tree_snapshot(project.root) == changed);
    }

    void a_merge_into_the_analysed_project_is_undone() {
        const TempDir temp;
        const std::string root = trelvane::testing::make_project(
            temp.path(), "Ziel", trelvane::testing::ProjectShape{2, true, {}, {}});
        const std::string pointcloud = trelvane::testing::pointcloud_of(root);
        const std::vector<std::string> before = tree_snapshot(pointcloud);
        const std::optional<trelvane::ProjectRecord> source =
            trelvane::analyze_source_project(trelvane::testing::make_project(
                temp.path(), "Quelle", trelvane::testing::ProjectShape{1, true, {}, {}}));
        QVERIFY(source);
        // The merge is run by direct calls, before any screen exists, so the undo depends only on
        // what the merge left on disk.
        QCOMPARE(
            trelvane::run_merge(*trelvane::analyze_merge_target(root).record, {*source}, {}).end,
            trelvane::RunEnd::done);

        Screen screen;
        screen.analyse(root);
        QVERIFY(screen.undo()->isEnabled());
        screen.dialogs.boxes.clear();
        screen.click_answering(screen.undo(), true);

        QCOMPARE(screen.dialogs.boxes.size(), std::size_t{2});
        QCOMPARE(screen.dialogs.boxes[0],
                 (Box{QStringLiteral("question"), QStringLiteral("Bestätigung"), undo_question}));
        // The question is the same as for a rename, but the success text is the one for merges.
        QCOMPARE(screen.dialogs.boxes[1],
                 (Box{QStringLiteral("information"), QStringLiteral("Erfolg"),
                      q(trelvane::merge_undo_done_text)}));
        QVERIFY(without_backups(tree_snapshot(pointcloud)) == without_backups(before));
        QVERIFY(!screen.undo()->isEnabled());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Has to follow the QApplication, whose constructor applies the environment's locale on Unix
    // and would replace this one.
    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestUndoButton test;
    // The result is the number of failed tests, so the process ends with 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "test_undo_button.moc"
