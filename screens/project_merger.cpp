#include "screens/project_merger.h"

#include <QVBoxLayout>
#include <utility>

namespace trelvane {

ProjectMerger::ProjectMerger(QWidget* window, ReturnAction return_callback,
                             const ScreenServices& services, QWidget* parent)
    : QWidget(parent),
      window_(window),
      return_callback_(std::move(return_callback)),
      dialogs_(services.dialogs) {
    apply_window_settings(window_, QStringLiteral("Trelvane Projektmerger"), project_merger_window);
    setup_ui();
}

void ProjectMerger::setup_ui() {
    QVBoxLayout* frame = build_screen_frame(this, return_callback_, [this] { go_back(); });
    add_pending_mode_notice(frame);
    add_quit_row(frame);
}

void ProjectMerger::go_back() {
    go_back_unless_busy(processing_, return_callback_, dialogs_, window_,
                        QStringLiteral("Bitte warten Sie, bis der Merge abgeschlossen ist."));
}

}  // namespace trelvane
