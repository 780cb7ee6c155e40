#include "screens/project_merger.h"

#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace trelvane {

ProjectMerger::ProjectMerger(QWidget* window, ReturnAction return_callback, Dialogs& dialogs,
                             QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(dialogs) {
    apply_window_settings(window_, QStringLiteral("Trelvane Projektmerger"), QSize(1000, 800),
                          QSize(900, 700));
    setup_ui();
}

void ProjectMerger::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    auto* notice = new QLabel(QStringLiteral("Dieser Modus folgt in einer späteren Version."));
    notice->setObjectName(QStringLiteral("notice_label"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: gray;"));
    frame->addWidget(notice, 1);
    add_quit_row(frame);
}

void ProjectMerger::go_back() {
    if (processing_) {
        dialogs_.warning(window_, QStringLiteral("Warnung"),
                         QStringLiteral("Bitte warten Sie, bis der Merge abgeschlossen ist."));
        return;
    }
    if (return_callback_) {
        return_callback_();
    }
}

}  // namespace trelvane
