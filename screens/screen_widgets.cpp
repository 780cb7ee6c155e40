/*
 * Builds preconfigured widgets so that screens look alike and tests can find the parts by object
 * name. The widgets start without a parent; Qt takes ownership once their layout is installed, for
 * instance by make_group. Two private subclasses replace only the preferred height, computed from
 * the current font and style, and leave the preferred width to Qt.
 */
#include "screens/screen_widgets.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTextOption>
#include <QTreeWidget>

#include "screens/screen_frame.h"

namespace trelvane {

namespace {

constexpr int inner_margin = 5;
constexpr int entry_characters = 60;

// The toolkit's widgets prefer a fixed size whatever their font; these prefer a height counted
// in rows or lines, as the screens describe them.
class RowsTallList final : public QTreeWidget {
  public:
    explicit RowsTallList(int rows) : rows_(rows) {}

    QSize sizeHint() const override {
        // The height the style gives a row of one line of text, known before the first row
        // exists, so the layout does not change after a search.
        QStyleOptionViewItem option;
        // Starts from the view's own font and style settings. The sample text only makes the style
        // measure a line; it is never shown.
        initViewItemOption(&option);
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = QStringLiteral("Ag");
        const int row =
            style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
        const int heading = header()->isHidden() ? 0 : header()->sizeHint().height();
        // With 8 rows of 18 pixels, a heading of 24 and a frame of 1, the height is 2 + 24 + 144 =
        // 170.
        return {QTreeWidget::sizeHint().width(), 2 * frameWidth() + heading + rows_ * row};
    }

  private:
    int rows_;
};

class LinesTallText final : public QPlainTextEdit {
  public:
    explicit LinesTallText(int lines) : lines_(lines) {}

    QSize sizeHint() const override {
        // The document margin counts twice, for top and bottom. With a margin of 4, contents
        // margins of 1 and 1 and 10 lines of 14 pixels, the hint is 8 + 2 + 140 = 150.
        const int margins = static_cast<int>(2 * document()->documentMargin()) +
                            contentsMargins().top() + contentsMargins().bottom();
        return {QPlainTextEdit::sizeHint().width(), margins + lines_ * fontMetrics().lineSpacing()};
    }

  private:
    int lines_;
};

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
    // Installing the layout makes the group the parent of the widgets already in it, so content
    // needs no further owner.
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
    // Measured in zeros of the entry's font: at 7 pixels each the minimum is 60 * 7 = 420. The
    // frame and text margins of the entry come out of that width.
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

QTreeWidget* make_list(const char* object_name, std::span<const ListColumn> columns,
                       std::optional<int> rows_tall) {
    QTreeWidget* list = rows_tall ? new RowsTallList(*rows_tall) : new QTreeWidget;
    list->setObjectName(QString::fromLatin1(object_name));
    list->setRootIsDecorated(false);
    // Lets the view measure one row for all of them, which holds only while no row is taller than
    // the others.
    list->setUniformRowHeights(true);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList headings;
    for (const ListColumn& column : columns) {
        headings << QString::fromUtf8(column.heading);
    }
    // The labels also set the number of columns, so they must come before the widths.
    list->setHeaderLabels(headings);
    // Otherwise the last column would grow to fill the view and ignore its given width.
    list->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        list->setColumnWidth(i, columns[i].width);
    }
    return list;
}

QPlainTextEdit* make_text_view(const char* object_name, std::optional<int> lines_tall) {
    QPlainTextEdit* view = lines_tall ? new LinesTallText(*lines_tall) : new QPlainTextEdit;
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
    // A maximum of 0 would give Qt's busy bar instead of an empty one. The value is set afterwards
    // because a new bar starts below its minimum.
    bar->setRange(0, maximum);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace trelvane
