/*
 * Fills the one window in turn with the menu or a mode screen, each time by emptying its layout
 * and adding a single new view. A click on a mode button runs, through guarded, the open method
 * named in the entry's table row, which hands open_screen a factory. The screen built there
 * receives a ReturnAction that leads back to setup_menu. The order matters: the old views are
 * cleared first, then the window's size limits change, and current_screen_ is set last because the
 * clearing resets it.
 */
#include "app/main_menu.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <utility>

#include "screens/batch_renamer.h"
#include "screens/project_merger.h"
#include "screens/trelvane_renamer.h"
#include "trelvane_version.h"

namespace trelvane {
namespace {

// Without a font the label keeps the one it inherits. It is created without a parent and gets one
// when a layout with a widget behind it takes it in.
QLabel* make_label(const QString& text, const std::optional<QFont>& font, bool gray) {
    auto* label = new QLabel(text);
    if (font) {
        label->setFont(*font);
    }
    label->setAlignment(Qt::AlignHCenter);
    if (gray) {
        make_grey(label);
    }
    return label;
}

// With the fonts of many platforms the menu needs a little more than its 450 pixels; then the
// large spaces give way, so the buttons keep their size and "Beenden" stays in the window.
void add_space(QVBoxLayout* area, int pixels) {
    // The Maximum policy lets the item shrink below its height but not grow past it, whereas
    // addSpacing inserts a fixed gap. Spare height therefore goes to the stretch at the end of the
    // menu.
    area->addSpacerItem(new QSpacerItem(0, pixels, QSizePolicy::Minimum, QSizePolicy::Maximum));
}

// One row for each mode. The member pointer lets a single click handler serve every row, and where
// is the name handed to guarded with the call.
struct ModeEntry {
    const char* text;
    const char* object_name;
    const char* description;
    const char* where;
    void (MainMenu::*open)();
};

const ModeEntry mode_entries[] = {
    {"📁 Einzelprojekt bearbeiten", "single_project_button",
     "Ein einzelnes Trelvane-Projekt auswählen und verarbeiten", "MainMenu::open_single_project",
     &MainMenu::open_single_project},
    {"📂 Batch Renamer", "batch_renamer_button",
     "Mehrere Projekte in einem Hauptverzeichnis automatisch verarbeiten",
     "MainMenu::open_batch_renamer", &MainMenu::open_batch_renamer},
    {"🔀 Projektmerger", "project_merger_button",
     "Mehrere Projekte in ein Stammprojekt zusammenführen", "MainMenu::open_project_merger",
     &MainMenu::open_project_merger},
};

// setFixedSize makes the minimum and maximum equal, so both limits have to be lifted before a mode
// screen can be resized.
void make_resizable(QWidget* window) {
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// A large mode button across the area and its description under it.
void add_mode_entry(QVBoxLayout* area, MainMenu* menu, const ModeEntry& entry) {
    auto* button = new QPushButton(QString::fromUtf8(entry.text));
    button->setObjectName(QString::fromLatin1(entry.object_name));
    button->setFont(helvetica_font(12));
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 15px; }"));
    // The outer lambda holds its own copy of entry, so a later click does not depend on the
    // reference passed in. With menu as the context object, the connection ends when the menu is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, menu, [menu, entry] {
        guarded(entry.where, [menu, &entry] { (menu->*entry.open)(); });
    });
    area->addSpacing(5);
    area->addWidget(button);
    area->addSpacing(5);
    area->addWidget(make_label(QString::fromUtf8(entry.description), std::nullopt, true));
    add_space(area, 15);
}

}  // namespace

MainMenu::MainMenu(QWidget* window, ScreenServices services)
    : window_(window), services_(std::move(services)) {
    // A layout the window already has is kept with its own margins. clear_window and show_view use
    // layout() without a null check, so one must exist before setup_menu runs.
    if (window_->layout() == nullptr) {
        auto* views = new QVBoxLayout(window_);
        views->setContentsMargins(0, 0, 0, 0);
        views->setSpacing(0);
    }
    setup_menu();
}

void MainMenu::setup_menu() {
    clear_window();
    window_->setWindowTitle(QStringLiteral("Trelvane Projekt Umbenenner v") +
                            to_qstring(program_version));
    make_resizable(window_);
    window_->setFixedSize(menu_window_size);
    build_menu_view();
}

void MainMenu::clear_window() {
    // The handler that asked for this may belong to one of these views and is still running, so
    // they are hidden now and deleted once control is back in the event loop.
    const auto children = window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // A dialog parented to the window is a direct child too, but it is a window of its own and
        // not one of the swapped views, so it is left alone.
        if (child->isWindow()) {
            continue;
        }
        window_->layout()->removeWidget(child);
        child->hide();
        child->deleteLater();
    }
    // The QPointer would turn null by itself only after the deferred deletion; until then
    // current_screen() would still return the hidden screen.
    current_screen_ = nullptr;
}

void MainMenu::open_single_project() {
    // Capturing this is enough here: open_screen calls the factory before it returns and keeps no
    // copy of it.
    open_screen([this](ReturnAction back) {
        return new TrelvaneRenamer(window_, std::move(back), services_, window_);
    });
}

void MainMenu::open_batch_renamer() {
    open_screen([this](ReturnAction back) {
        return new BatchRenamer(window_, std::move(back), services_, window_);
    });
}

void MainMenu::open_project_merger() {
    open_screen([this](ReturnAction back) {
        return new ProjectMerger(window_, std::move(back), services_, window_);
    });
}

void MainMenu::build_menu_view() {
    auto* view = new QWidget(window_);
    view->setObjectName(QStringLiteral("main_menu_view"));
    auto* area = new QVBoxLayout(view);
    area->setContentsMargins(30, 30, 30, 30);
    area->setSpacing(0);

    area->addWidget(
        make_label(QStringLiteral("Trelvane Projekt Umbenenner"), helvetica_font(18, true), false));
    area->addSpacing(5);
    area->addWidget(make_label(QStringLiteral("Version ") + to_qstring(program_version),
                               helvetica_font(10), true));
    add_space(area, 30);
    area->addWidget(
        make_label(QStringLiteral("Wählen Sie einen Modus:"), helvetica_font(11), false));
    add_space(area, 20);

    area->addSpacing(10);
    for (const ModeEntry& entry : mode_entries) {
        add_mode_entry(area, this, entry);
    }
    area->addSpacing(10);

    add_space(area, 20);
    auto* quit = new QPushButton(QStringLiteral("Beenden"));
    quit->setObjectName(QStringLiteral("quit_button"));
    connect(quit, &QPushButton::clicked, this, [] { guarded("MainMenu::quit", quit_program); });
    area->addWidget(quit, 0, Qt::AlignHCenter);
    area->addStretch(1);

    show_view(view);
}

// The menu's fixed size is lifted before the screen is built, so limits that a screen's
// constructor puts on the window would stay in force.
void MainMenu::open_screen(const ScreenFactory& make_screen) {
    clear_window();
    make_resizable(window_);
    QWidget* screen = make_screen(return_action());
    current_screen_ = screen;
    show_view(screen);
}

// While the window itself is still hidden, as for the first menu, show() only marks the view to
// appear together with it.
void MainMenu::show_view(QWidget* view) {
    window_->layout()->addWidget(view);
    view->show();
}

ReturnAction MainMenu::return_action() {
    // A screen may outlive the shell only during shutdown; then its way back does nothing.
    return [menu = QPointer<MainMenu>(this)] {
        if (menu) {
            menu->setup_menu();
        }
    };
}

}  // namespace trelvane
