#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "screens/dialogs.h"
#include "screens/screen_frame.h"
#include "screens/screen_services.h"

namespace trelvane {

// The shell: shows the main menu in the one window and swaps it for a mode screen and back.
class MainMenu final : public QObject {
    Q_OBJECT

  public:
    MainMenu(QWidget* window, ScreenServices services);

    void setup_menu();
    void clear_window();
    void open_single_project();
    void open_batch_renamer();
    void open_project_merger();

    // The screen shown now, none while the menu is shown.
    QWidget* current_screen() const { return current_screen_; }

  private:
    using ScreenFactory = std::function<QWidget*(ReturnAction)>;

    void build_menu_view();
    void open_screen(const ScreenFactory& make_screen);
    void show_view(QWidget* view);
    ReturnAction return_action();

    QWidget* window_;
    ScreenServices services_;
    QPointer<QWidget> current_screen_;
};

}  // namespace trelvane
