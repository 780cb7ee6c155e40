/*
 * Drives the main menu through real button clicks and checks which view the window holds, its
 * title and size limits, and the exit code of the event loop. For each test, init builds a new
 * window, scripted dialogs and menu, and cleanup fails when a scripted answer or folder is left
 * over. The helpers button and click first wait until the window holds a single view, because a
 * view that was left can live on for a moment. Two tests open the real Qt dialogs and operate them
 * with a timer that runs inside the dialog's own event loop.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app/main_menu.h"
#include "project/program_folder.h"
#include "screens/batch_renamer.h"
#include "screens/project_merger.h"
#include "screens/screen_services.h"
#include "screens/trelvane_renamer.h"
#include "tests/screens/scripted_dialogs.h"

using namespace std::chrono_literals;
using trelvane::BatchRenamer;
using trelvane::MainMenu;
using trelvane::ProjectMerger;

namespace {

const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
const QString menu_title = QStringLiteral("Trelvane Projekt Umbenenner v4.1");

// The handler that was installed before the test's own. The filter passes messages on to it, and
// cleanupTestCase puts it back.
QtMessageHandler test_log_handler = nullptr;

// The offscreen platform warns each time a window's size limits change; that says nothing here.
void drop_size_hint_warnings(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (message != QStringLiteral("This plugin does not support propagateSizeHints()")) {
        test_log_handler(type, context, message);
    }
}

// Runs the event loop with `action` as its first event and returns the loop's exit code. A
// guard ends a loop that nothing ends, with code 1, so a failing test cannot hang.
int run_event_loop(const std::function<void()>& action) {
    // The guard lives on the stack, so its timer dies with this call and cannot end a loop that a
    // later call starts.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(10s);
    // QCoreApplication::exit has no effect while no loop runs, so the action is queued here and
    // runs once exec has started.
    QTimer::singleShot(0, qApp, action);
    return QCoreApplication::exec();
}

// Redirects std::cerr into a string for as long as it lives.
class CapturedStderr {
  public:
    // rdbuf swaps the buffer and returns the previous one, which the destructor puts back. The
    // swap reads captured_, so captured_ has to stay declared before old_.
    CapturedStderr() : old_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(old_); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text() const { return captured_.str(); }

  private:
    std::ostringstream captured_;
    std::streambuf* old_;
};

// Acts on the modal dialog once its own event loop shows it.
void when_modal_shown(const std::function<void(QWidget*)>& act) {
    auto* poll = new QTimer(qApp);
    // The closure copies act, but what act itself captures by reference must outlive the dialog.
    // Both callers meet this, as they block in the dialog call until it closes.
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The timer ends before act runs, so a further tick cannot act a second time.
            // deleteLater and not delete: the closure that is running belongs to this timer's
            // connection.
            poll->deleteLater();
            poll->stop();
            act(modal);
        }
    });
    poll->start(0);
}

// Sets the mark by hand, so that a test of the back button needs no real run. A null screen fails
// both casts and ends in QFAIL like an unknown one.
void set_processing(QWidget* screen, bool processing) {
    if (auto* batch = dynamic_cast<BatchRenamer*>(screen)) {
        batch->set_processing(processing);
    } else if (auto* merger = dynamic_cast<ProjectMerger*>(screen)) {
        merger->set_processing(processing);
    } else {
        QFAIL("Bildschirm ohne Verarbeitungsmarke");
    }
}

}  // namespace

// Qt Test finds the private slots by name. init and cleanup run around each test and, where a test
// has a table, around each row of it; a slot ending in _data fills the table for the slot named
// like it without that ending. A new test has to be declared among these slots, and a helper has
// to stay out of them, or it would be run as a test.
class TestMainMenu : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void starts_on_the_fixed_menu();
    void mode_button_opens_its_screen_data();
    void mode_button_opens_its_screen();
    void return_from_enlarged_merger_shows_fixed_menu();
    void reopened_screen_starts_anew_data();
    void reopened_screen_starts_anew();
    void back_waits_while_processing_data();
    void back_waits_while_processing();
    void quit_on_menu_ends_event_loop();
    void quit_on_screen_ends_event_loop_data();
    void quit_on_screen_ends_event_loop();
    void closing_window_ends_event_loop();
    void escaped_error_goes_to_stderr_data();
    void escaped_error_goes_to_stderr();
    void qt_question_asks_ja_nein_data();
    void qt_question_asks_ja_nein();
    void qt_folder_chooser_data();
    void qt_folder_chooser();

  private:
    void add_screen_rows();
    // The window holds exactly one view once the released ones are gone.
    bool wait_for_single_view();
    QPushButton* button(const char* object_name);
    void click(const char* object_name);
    void expect_menu();

    // The menu is built on this window and on the services, so it is declared last and destroyed
    // first.
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::ostringstream console_;
    std::unique_ptr<MainMenu> menu_;

    // Dereferences dialogs_, so init has to create the dialogs before it calls this.
    trelvane::ScreenServices services() {
        return {*dialogs_, trelvane::program_folder(), console_};
    }
};

void TestMainMenu::initTestCase() {
    test_log_handler = qInstallMessageHandler(drop_size_hint_warnings);
}

void TestMainMenu::cleanupTestCase() {
    qInstallMessageHandler(test_log_handler);
}

void TestMainMenu::init() {
    window_ = std::make_unique<QWidget>();
    dialogs_ = std::make_unique<ScriptedDialogs>();
    menu_ = std::make_unique<MainMenu>(window_.get(), services());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestMainMenu::cleanup() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window_.get() && widget->isVisible()) {
            QFAIL(qPrintable(QStringLiteral("offenes Fenster: ") + widget->windowTitle()));
        }
    }
    // An answer or folder still queued means that a box the test counted on did not open.
    QVERIFY(dialogs_->answers.empty());
    QVERIFY(dialogs_->folders.empty());
    // The menu goes first, then the window with its child widgets, and the dialogs last, because
    // the screens in the window were built with services made from them.
    menu_.reset();
    window_.reset();
    dialogs_.reset();
}

// qWaitFor handles events between its tries, deferred deletions included, so an old view can
// vanish while this waits. Direct children only: the widgets inside a view would raise the count
// above 1 for good. Returns false when the time runs out.
bool TestMainMenu::wait_for_single_view() {
    return QTest::qWaitFor(
        [this] { return window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() == 1; });
}

// The menu and the screens each have a quit_button, so a search while two views exist could return
// the one about to go. Returns null when the wait fails or no push button has that name.
QPushButton* TestMainMenu::button(const char* object_name) {
    if (!wait_for_single_view()) {
        return nullptr;
    }
    return window_->findChild<QPushButton*>(QString::fromLatin1(object_name));
}

void TestMainMenu::click(const char* object_name) {
    QPushButton* target = button(object_name);
    QVERIFY2(target != nullptr, object_name);
    QTest::mouseClick(target, Qt::LeftButton);
}

void TestMainMenu::expect_menu() {
    QCOMPARE(menu_->current_screen(), nullptr);
    QCOMPARE(window_->windowTitle(), menu_title);
    // Equal minimum and maximum make the size fixed. A limit left over from a screen, such as the
    // merger's minimum of 900 x 700, would show up here.
    QCOMPARE(window_->size(), QSize(500, 450));
    QCOMPARE(window_->minimumSize(), QSize(500, 450));
    QCOMPARE(window_->maximumSize(), QSize(500, 450));
    QVERIFY(button("single_project_button") != nullptr);
    QVERIFY(button("batch_renamer_button") != nullptr);
    QVERIFY(button("project_merger_button") != nullptr);
    QVERIFY(button("quit_button") != nullptr);
}

void TestMainMenu::add_screen_rows() {
    QTest::addColumn<QString>("mode_button");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("single project")
        << QStringLiteral("single_project_button") << QStringLiteral("trelvane::TrelvaneRenamer")
        << QStringLiteral("Trelvane Projekt Umbenenner - Einzelprojekt") << QSize(850, 750)
        << QSize(700, 600);
    QTest::newRow("batch renamer")
        << QStringLiteral("batch_renamer_button") << QStringLiteral("trelvane::BatchRenamer")
        << QStringLiteral("Trelvane Batch Renamer") << QSize(900, 700) << QSize(800, 600);
    QTest::newRow("project merger")
        << QStringLiteral("project_merger_button") << QStringLiteral("trelvane::ProjectMerger")
        << QStringLiteral("Trelvane Projektmerger") << QSize(1000, 800) << QSize(900, 700);
}

void TestMainMenu::starts_on_the_fixed_menu() {
    expect_menu();
    QCOMPARE(button("single_project_button")->text(), QStringLiteral("📁 Einzelprojekt bearbeiten"));
    QCOMPARE(button("batch_renamer_button")->text(), QStringLiteral("📂 Batch Renamer"));
    QCOMPARE(button("project_merger_button")->text(), QStringLiteral("🔀 Projektmerger"));
    // The mode buttons span the menu area inside its margin of 30 pixels and keep their full
    // height even where the fonts make the menu taller than the window.
    for (const char* name :
         {"single_project_button", "batch_renamer_button", "project_merger_button"}) {
        QPushButton* mode = button(name);
        // The position is retried because the layout may still be settling; once it holds, width
        // and height are read directly. The width comes to 500 - 60 = 440.
        QTRY_COMPARE(mode->mapTo(window_.get(), QPoint(0, 0)).x(), 30);
        QCOMPARE(mode->width(), 500 - 2 * 30);
        QCOMPARE(mode->height(), mode->sizeHint().height());
    }
    QPushButton* quit = button("quit_button");
    const int quit_left = quit->mapTo(window_.get(), QPoint(0, 0)).x();
    // Compares the gap on the left with the gap on the right. A button 101 pixels wide leaves 399,
    // split into 199 and 200, so a difference of 1 still counts as centred.
    QVERIFY(qAbs(quit_left - (500 - quit_left - quit->width())) <= 1);
    QVERIFY(quit->mapTo(window_.get(), QPoint(0, quit->height())).y() <= 450);
}

void TestMainMenu::mode_button_opens_its_screen_data() {
    add_screen_rows();
}

void TestMainMenu::mode_button_opens_its_screen() {
    QFETCH(QString, mode_button);
    QFETCH(QString, class_name);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);

    click(qPrintable(mode_button));
    QWidget* screen = menu_->current_screen();
    QVERIFY(screen != nullptr);
    QCOMPARE(QString::fromLatin1(screen->metaObject()->className()), class_name);
    QCOMPARE(window_->windowTitle(), title);
    QCOMPARE(window_->size(), size);
    QCOMPARE(window_->minimumSize(), minimum);
    QCOMPARE(window_->maximumSize(), unlimited);
    // Growing the window proves that no upper limit is left: the merger goes from 1000 x 800 to
    // 1150 x 900.
    window_->resize(size + QSize(150, 100));
    QCOMPARE(window_->size(), size + QSize(150, 100));

    // The back row opens the screen's area and the "Beenden" row closes it, both at the left.
    QPushButton* back = button("back_button");
    QPushButton* quit = button("quit_button");
    QVERIFY(back != nullptr && quit != nullptr);
    QCOMPARE(back->parentWidget(), screen);
    QCOMPARE(quit->parentWidget(), screen);
    QTRY_COMPARE(back->mapTo(window_.get(), QPoint(0, 0)), QPoint(10, 10));
    QTRY_COMPARE(quit->mapTo(window_.get(), QPoint(0, quit->height())),
                 QPoint(10, window_->height() - 10));
}

void TestMainMenu::return_from_enlarged_merger_shows_fixed_menu() {
    click("project_merger_button");
    QPointer<QWidget> merger = menu_->current_screen();
    QVERIFY(merger != nullptr);
    window_->resize(1400, 1000);

    click("back_button");
    // expect_menu has to come before the isNull check: its calls of button wait until the old view
    // is deleted.
    expect_menu();
    QVERIFY(merger.isNull());
    QVERIFY(dialogs_->boxes.empty());
}

void TestMainMenu::reopened_screen_starts_anew_data() {
    add_screen_rows();
}

void TestMainMenu::reopened_screen_starts_anew() {
    QFETCH(QString, mode_button);
    QFETCH(QString, title);

    click(qPrintable(mode_button));
    QPointer<QWidget> first = menu_->current_screen();
    QVERIFY(first != nullptr);
    click("back_button");
    QTRY_VERIFY(first.isNull());

    click(qPrintable(mode_button));
    QWidget* second = menu_->current_screen();
    QVERIFY(second != nullptr);
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(wait_for_single_view());
    QCOMPARE(second->parentWidget(), window_.get());
    if (auto* batch = dynamic_cast<BatchRenamer*>(second)) {
        QVERIFY(!batch->processing());
    }
    if (auto* merger = dynamic_cast<ProjectMerger*>(second)) {
        QVERIFY(!merger->processing());
    }
}

void TestMainMenu::back_waits_while_processing_data() {
    QTest::addColumn<QString>("mode_button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("warning");
    QTest::newRow("batch renamer")
        << QStringLiteral("batch_renamer_button") << QStringLiteral("Trelvane Batch Renamer")
        << QStringLiteral("Bitte warten Sie, bis die Verarbeitung abgeschlossen ist.");
    QTest::newRow("project merger")
        << QStringLiteral("project_merger_button") << QStringLiteral("Trelvane Projektmerger")
        << QStringLiteral("Bitte warten Sie, bis der Merge abgeschlossen ist.");
}

void TestMainMenu::back_waits_while_processing() {
    QFETCH(QString, mode_button);
    QFETCH(QString, title);
    QFETCH(QString, warning);

    click(qPrintable(mode_button));
    QPointer<QWidget> screen = menu_->current_screen();
    set_processing(screen, true);
    click("back_button");
    QCOMPARE(dialogs_->boxes.size(), std::size_t{1});
    QCOMPARE(dialogs_->boxes.front(),
             (ScriptedDialogs::Box{QStringLiteral("warning"), QStringLiteral("Warnung"), warning}));
    QCOMPARE(menu_->current_screen(), screen.data());
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(screen->isVisible());

    // The same button works once the mark is cleared, and the count of boxes stays at 1 because
    // this time no warning opens.
    set_processing(screen, false);
    click("back_button");
    expect_menu();
    QCOMPARE(dialogs_->boxes.size(), std::size_t{1});
}

void TestMainMenu::quit_on_menu_ends_event_loop() {
    QPushButton* quit = button("quit_button");
    QVERIFY(quit != nullptr);
    // The click has to happen inside the loop to end it. Code 0 comes from the quit button,
    // whereas the guard would give 1.
    QCOMPARE(run_event_loop([quit] { QTest::mouseClick(quit, Qt::LeftButton); }), 0);
}

void TestMainMenu::quit_on_screen_ends_event_loop_data() {
    add_screen_rows();
}

void TestMainMenu::quit_on_screen_ends_event_loop() {
    QFETCH(QString, mode_button);
    click(qPrintable(mode_button));
    QPushButton* quit = button("quit_button");
    QVERIFY(quit != nullptr);
    QCOMPARE(quit->parentWidget(), menu_->current_screen());
    QCOMPARE(run_event_loop([quit] { QTest::mouseClick(quit, Qt::LeftButton); }), 0);
    QVERIFY(dialogs_->boxes.empty());
}

void TestMainMenu::closing_window_ends_event_loop() {
    click("batch_renamer_button");
    // Qt by default ends the loop with code 0 when the last visible top-level window closes, so a
    // second open window would leave the end to the guard.
    QCOMPARE(run_event_loop([this] { window_->close(); }), 0);
}

void TestMainMenu::escaped_error_goes_to_stderr_data() {
    QTest::addColumn<bool>("standard_exception");
    QTest::addColumn<QString>("expected");
    // The two rows take different paths: the runtime_error is reported with its what() text, while
    // the thrown int has none and gets a fixed text.
    QTest::newRow("std::exception")
        << true << QStringLiteral("Fehler in trelvane::BatchRenamer::go_back: kaputt\n");
    QTest::newRow("anything else")
        << false
        << QStringLiteral("Fehler in trelvane::BatchRenamer::go_back: unbekannter Fehler\n");
}

void TestMainMenu::escaped_error_goes_to_stderr() {
    QFETCH(bool, standard_exception);
    QFETCH(QString, expected);

    // A screen of its own whose way back throws, shown in place of the shell's views.
    auto failing_return = [standard_exception] {
        if (standard_exception) {
            throw std::runtime_error("kaputt");
        }
        throw 7;
    };
    // The window must hold no view before the test adds its own, or button would wait in vain for
    // a single one.
    menu_->clear_window();
    auto* screen = new BatchRenamer(window_.get(), failing_return, services(), window_.get());
    window_->layout()->addWidget(screen);
    screen->show();
    QPushButton* back = button("back_button");
    QVERIFY(back != nullptr);

    CapturedStderr captured;
    int clicks_handled = 0;
    const int code = run_event_loop([&] {
        // The exception must be caught before it comes back through mouseClick. Were it not, the
        // line after the click would be skipped and clicks_handled would stay below 2.
        QTest::mouseClick(back, Qt::LeftButton);
        ++clicks_handled;
        // The loop still runs after the error: a later event is handled and ends it.
        QTimer::singleShot(0, qApp, [&] {
            QTest::mouseClick(back, Qt::LeftButton);
            ++clicks_handled;
            QCoreApplication::exit(0);
        });
    });
    QCOMPARE(code, 0);
    QCOMPARE(clicks_handled, 2);
    QCOMPARE(QString::fromStdString(captured.text()), expected + expected);
    QVERIFY(screen->isVisible());
    QCOMPARE(window_->windowTitle(), QStringLiteral("Trelvane Batch Renamer"));
}

void TestMainMenu::qt_question_asks_ja_nein_data() {
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Ja") << QStringLiteral("Ja") << true;
    QTest::newRow("Nein") << QStringLiteral("Nein") << false;
}

void TestMainMenu::qt_question_asks_ja_nein() {
    QFETCH(QString, pressed);
    QFETCH(bool, answer);

    QStringList shown;
    when_modal_shown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        shown << box->windowTitle() << box->text();
        for (QAbstractButton* choice : box->buttons()) {
            shown << choice->text();
        }
        for (QAbstractButton* choice : box->buttons()) {
            if (choice->text() == pressed) {
                choice->click();
            }
        }
    });
    trelvane::QtDialogs dialogs;
    const bool result =
        dialogs.question(window_.get(), QStringLiteral("Bestätigung"), QStringLiteral("Wirklich?"));
    QCOMPARE(result, answer);
    // The order of the buttons in the box depends on the platform's style, so the texts are
    // compared sorted.
    shown.sort();
    QCOMPARE(shown, (QStringList{QStringLiteral("Bestätigung"), QStringLiteral("Ja"),
                                 QStringLiteral("Nein"), QStringLiteral("Wirklich?")}));
}

void TestMainMenu::qt_folder_chooser_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestMainMenu::qt_folder_chooser() {
    QFETCH(bool, accept);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString title;
    QString opened_at;
    when_modal_shown([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        QVERIFY(chooser != nullptr);
        title = chooser->windowTitle();
        opened_at = chooser->directory().absolutePath();
        const QString pressed = accept ? QStringLiteral("Auswählen") : QStringLiteral("Abbrechen");
        for (QPushButton* choice : chooser->findChildren<QPushButton*>()) {
            if (choice->text() == pressed) {
                choice->click();
                return;
            }
        }
        // Closes the dialog before QFAIL returns from this closure; otherwise choose_folder would
        // go on waiting with nobody left to answer.
        chooser->reject();
        QFAIL(qPrintable(QStringLiteral("keine Schaltfläche ") + pressed));
    });
    trelvane::QtDialogs dialogs;
    const std::optional<QString> chosen = dialogs.choose_folder(
        window_.get(), QStringLiteral("Hauptverzeichnis auswählen"), folder.path());
    QCOMPARE(title, QStringLiteral("Hauptverzeichnis auswählen"));
    // It opens at the folder already in the entry.
    QCOMPARE(opened_at, folder.path());
    QCOMPARE(chosen, accept ? std::optional<QString>(folder.path()) : std::nullopt);
}

int main(int argc, char* argv[]) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QApplication app(argc, argv);
    // Created after the application and destroyed before it, because the widgets it owns need a
    // living QApplication.
    TestMainMenu test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_menu.moc"
