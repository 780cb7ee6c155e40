#include "screens/screen_widgets.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace trelvane {

namespace {

constexpr int inner_margin = 5;
constexpr int entry_characters = 60;

}  // namespace

QPushButton* make_button(const QString& text, const char* object_name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    return button;
}

QGroupBox* make_group(const QString& title, QBoxLayout* content) {
    auto* group = new QGroupBox(title);
    content->setContentsMargins(inner_margin, inner_margin, inner_margin, inner_margin);
    content->setSpacing(inner_margin);
    group->setLayout(content);
    return group;
}

QLineEdit* make_folder_entry(const char* object_name) {
    auto* entry = new QLineEdit;
    entry->setObjectName(QString::fromLatin1(object_name));
    entry->setMinimumWidth(entry_characters *
                           QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0')));
    return entry;
}

}  // namespace trelvane
