#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "screens/window_sizes.h"

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace trelvane {

class Dialogs;

// What the shell hands every screen besides the window: the return action, which may be empty.
using ReturnAction = std::function<void()>;

// For display only: control bytes and bytes that are no UTF-8 come out escaped ("\x1b").
QString to_qstring(std::string_view utf8);
std::string to_utf8(const QString& text);

// Helvetica and Consolas, falling back to the platform's sans and monospace families.
QFont helvetica_font(int point_size, bool bold = false);
QFont consolas_font(int point_size);

// Grey text, as the screens' secondary labels have it.
void make_grey(QWidget* widget);

// Sets title, size and minimum size of the top-level window (the screen contract).
void apply_window_settings(QWidget* window, const QString& title, const WindowSize& size);

// Ends the program's event loop, exactly as the menu's "Beenden" does.
void quit_program();

// Lets the window draw pending changes now, without taking user input, while a handler works.
void redraw_now();

// Runs a slot body; an exception that escapes it is written to standard error, never crossing
// into Qt.
void guarded(const char* where, const std::function<void()>& body);

// The outer area of a screen: margin 10, 10 pixels between rows, the back row (only with a
// return action; button "back_button", wired to go_back through guarded) and, added by
// add_quit_row at the end, the "Beenden" row. Returns the area's layout.
QVBoxLayout* build_screen_frame(QWidget* screen, const ReturnAction& return_action,
                                const std::function<void()>& go_back);
// The last row: "Beenden" (button "quit_button") at the left, then a stretch; returns the row so
// a screen can add its buttons at the right.
QHBoxLayout* add_quit_row(QVBoxLayout* frame);

// go_back of a screen that runs long jobs: while one runs it shows the warning box "Warnung"
// with busy_text and the screen stays; otherwise it calls the return action, when there is one.
void go_back_unless_busy(bool processing, const ReturnAction& return_action, Dialogs& dialogs,
                         QWidget* window, const QString& busy_text);

// The centred grey line of a mode whose screen follows in a later version (label
// "notice_label"), taking the frame's free space.
void add_pending_mode_notice(QVBoxLayout* frame);

}  // namespace trelvane
