#pragma once

#include <QString>
#include <optional>
#include <span>

class QBoxLayout;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace trelvane {

// Building blocks that several screens lay out the same way.

// A button with an object name, so that tests find it by that name.
QPushButton* make_button(const QString& text, const char* object_name);

// A labelled frame with an inner margin of 5 pixels around its content; named for tests when an
// object name is given.
QGroupBox* make_group(const QString& title, QBoxLayout* content, const char* object_name = nullptr);

// make_group with room after the title: colour emoji in a title are wider than the metrics the
// title's place is cut to.
QGroupBox* make_emoji_group(const QString& title, QBoxLayout* content, const char* object_name);

// A folder entry at least 60 characters wide.
QLineEdit* make_folder_entry(const char* object_name);

// The folder entry, taking what the row gains, then "Durchsuchen..." and the action button,
// 5 pixels apart.
QHBoxLayout* make_folder_row(QLineEdit* entry, QPushButton* browse, QPushButton* action);

struct ListColumn {
    const char* heading;
    int width;
};

// A flat list of rows with fixed column widths and the vertical scroll bar always shown. With
// rows_tall, its preferred height is that of so many rows under the headings; a layout may
// still give it more.
QTreeWidget* make_list(const char* object_name, std::span<const ListColumn> columns,
                       std::optional<int> rows_tall = std::nullopt);

// A read-only text in Consolas 9, wrapped at the widget's width. With lines_tall, its preferred
// height is that of so many lines of its font.
QPlainTextEdit* make_text_view(const char* object_name,
                               std::optional<int> lines_tall = std::nullopt);

// A progress bar from 0 to maximum without text, at 0.
QProgressBar* make_progress_bar(const char* object_name, int maximum);

}  // namespace trelvane
