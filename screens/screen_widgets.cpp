#include "screens/screen_widgets.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextOption>
#include <QTreeWidget>

#include "screens/screen_frame.h"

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

QGroupBox* make_group(const QString& title, QBoxLayout* content, const char* object_name) {
    auto* group = new QGroupBox(title);
    if (object_name != nullptr) {
        group->setObjectName(QString::fromLatin1(object_name));
    }
    content->setContentsMargins(inner_margin, inner_margin, inner_margin, inner_margin);
    content->setSpacing(inner_margin);
    group->setLayout(content);
    return group;
}

QGroupBox* make_emoji_group(const QString& title, QBoxLayout* content, const char* object_name) {
    QGroupBox* group = make_group(title, content, object_name);
    group->setStyleSheet(QStringLiteral("QGroupBox::title { padding-right: 12px; }"));
    return group;
}

QLineEdit* make_folder_entry(const char* object_name) {
    auto* entry = new QLineEdit;
    entry->setObjectName(QString::fromLatin1(object_name));
    entry->setMinimumWidth(entry_characters *
                           QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0')));
    return entry;
}

QHBoxLayout* make_folder_row(QLineEdit* entry, QPushButton* browse, QPushButton* action) {
    auto* row = new QHBoxLayout;
    row->setSpacing(inner_margin);
    row->addWidget(entry, 1);
    row->addWidget(browse);
    row->addWidget(action);
    return row;
}

QTreeWidget* make_list(const char* object_name, std::span<const ListColumn> columns) {
    auto* list = new QTreeWidget;
    list->setObjectName(QString::fromLatin1(object_name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList headings;
    for (const ListColumn& column : columns) {
        headings << QString::fromUtf8(column.heading);
    }
    list->setHeaderLabels(headings);
    list->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        list->setColumnWidth(i, columns[i].width);
    }
    return list;
}

QPlainTextEdit* make_text_view(const char* object_name) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QString::fromLatin1(object_name));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setFont(consolas_font(9));
    return view;
}

QProgressBar* make_progress_bar(const char* object_name, int maximum) {
    auto* bar = new QProgressBar;
    bar->setObjectName(QString::fromLatin1(object_name));
    bar->setRange(0, maximum);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace trelvane
