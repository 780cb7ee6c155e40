#pragma once

#include <QWidget>

#include "screens/dialogs.h"
#include "screens/screen_frame.h"
#include "screens/screen_services.h"

namespace trelvane {

// The merger screen. For now it offers only what every screen offers: the way back, which
// waits while a run is going on, and "Beenden".
class ProjectMerger : public QWidget {
    Q_OBJECT

  public:
    ProjectMerger(QWidget* window, ReturnAction return_callback, const ScreenServices& services,
                  QWidget* parent = nullptr);

    bool processing() const { return processing_; }
    // Marks a run; tests set it to check that the way back waits.
    void set_processing(bool processing) { processing_ = processing; }

    void go_back();

  private:
    void setup_ui();

    QWidget* window_;
    ReturnAction return_callback_;
    Dialogs& dialogs_;
    bool processing_ = false;
};

}  // namespace trelvane
