#include "screens/batch_renamer.h"

#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace trelvane {

BatchRenamer::BatchRenamer(QWidget* window, ReturnAction return_callback, Dialogs& dialogs,
                           QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(dialogs) {
    apply_window_settings(window_, QStringLiteral("Trelvane Batch Renamer"), QSize(900, 700),
                          QSize(800, 600));
    setup_ui();
}

void BatchRenamer::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    auto* notice = new QLabel(QStringLiteral("Dieser Modus folgt in einer späteren Version."));
    notice->setObjectName(QStringLiteral("notice_label"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: gray;"));
    frame->addWidget(notice, 1);
    add_quit_row(frame);
}

void BatchRenamer::go_back() {
    if (processing_) {
        dialogs_.warning(
            window_, QStringLiteral("Warnung"),
            QStringLiteral("Bitte warten Sie, bis die Verarbeitung abgeschlossen ist."));
        return;
    }
    if (return_callback_) {
        return_callback_();
    }
}

}  // namespace trelvane
