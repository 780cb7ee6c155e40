#pragma once

#include <QString>

class QBoxLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace trelvane {

// Building blocks that several screens lay out the same way.

// A button with an object name, so that tests find it by that name.
QPushButton* make_button(const QString& text, const char* object_name);

// A labelled frame with an inner margin of 5 pixels around its content.
QGroupBox* make_group(const QString& title, QBoxLayout* content);

// A folder entry at least 60 characters wide.
QLineEdit* make_folder_entry(const char* object_name);

}  // namespace trelvane
