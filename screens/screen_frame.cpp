/*
 * Supplies what the screens share around their own content: text conversion, fonts, window
 * settings, the outer rows and the guard around slots. A screen first calls build_screen_frame,
 * adds its groups to the returned layout and ends with add_quit_row, so the order of calls is the
 * order of rows. Button clicks run through guarded, which keeps exceptions out of Qt's event loop.
 */
#include "screens/screen_frame.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <iostream>

#include "project/name_text.h"
#include "screens/dialogs.h"

namespace trelvane {

// The explicit size keeps the conversion from stopping at a zero byte. Escaping can change the
// text, so the result is no way to carry a path back to the file system.
QString to_qstring(std::string_view utf8) {
    const std::string shown = display_text(utf8);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QFont helvetica_font(int point_size, bool bold) {
    QFont font(QStringLiteral("Helvetica"), point_size, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont consolas_font(int point_size) {
    QFont font(QStringLiteral("Consolas"), point_size);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

void make_grey(QWidget* widget) {
    // Works on a copy of the palette, so the other colour roles stay as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::gray);
    widget->setPalette(palette);
}

void apply_window_settings(QWidget* window, const QString& title, const WindowSize& size) {
    window->setWindowTitle(title);
    window->resize(size.size);
    window->setMinimumSize(size.minimum);
}

void quit_program() {
    QCoreApplication::quit();
}

void redraw_now() {
    // Clicks and keys stay queued and arrive later, but timers and queued calls can still run
    // inside this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void guarded(const char* where, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        std::cerr << "Fehler in " << where << ": " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Fehler in " << where << ": unbekannter Fehler" << std::endl;
    }
}

QVBoxLayout* build_screen_frame(QWidget* screen, const ReturnAction& return_action,
                                const std::function<void()>& go_back) {
    auto* frame = new QVBoxLayout(screen);
    frame->setContentsMargins(10, 10, 10, 10);
    // Every row of a screen but the last has 10 pixels below it, the back row included.
    frame->setSpacing(10);
    if (!return_action) {
        return frame;
    }
    auto* back = new QPushButton(QStringLiteral("← Zurück zum Hauptmenü"), screen);
    back->setObjectName(QStringLiteral("back_button"));
    // The name comes from the screen's meta object and is captured by value, because the click
    // comes long after this function has returned.
    const std::string where = std::string(screen->metaObject()->className()) + "::go_back";
    QObject::connect(back, &QPushButton::clicked, screen,
                     [where, go_back] { guarded(where.c_str(), go_back); });
    auto* row = new QHBoxLayout;
    row->addWidget(back);
    row->addStretch(1);
    frame->addLayout(row);
    return frame;
}

QHBoxLayout* add_quit_row(QVBoxLayout* frame) {
    // The layout must already be installed on a widget; otherwise parentWidget() is null and the
    // button starts without a parent.
    auto* quit = new QPushButton(QStringLiteral("Beenden"), frame->parentWidget());
    quit->setObjectName(QStringLiteral("quit_button"));
    QObject::connect(quit, &QPushButton::clicked, quit,
                     [] { guarded("quit_program", quit_program); });
    auto* row = new QHBoxLayout;
    row->addWidget(quit);
    row->addStretch(1);
    frame->addLayout(row);
    return row;
}

void go_back_unless_busy(bool processing, const ReturnAction& return_action, Dialogs& dialogs,
                         QWidget* window, const QString& busy_text) {
    if (processing) {
        dialogs.warning(window, QStringLiteral("Warnung"), busy_text);
        return;
    }
    // Calling an empty std::function would throw, so a screen without a return action simply
    // stays.
    if (return_action) {
        return_action();
    }
}

void add_pending_mode_notice(QVBoxLayout* frame) {
    auto* notice = new QLabel(QStringLiteral("Dieser Modus folgt in einer späteren Version."));
    notice->setObjectName(QStringLiteral("notice_label"));
    notice->setAlignment(Qt::AlignCenter);
    make_grey(notice);
    frame->addWidget(notice, 1);
}

}  // namespace trelvane
