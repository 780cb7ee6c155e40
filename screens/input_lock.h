#pragma once

#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <vector>

namespace trelvane {

// While a run goes, a screen takes no input but for the few controls kept (its "Abbrechen" and
// the back button, which warns): every other button, radio button and entry is disabled, and
// gets its state back when the run ends.
class InputLock {
  public:
    void lock(QWidget* screen, std::initializer_list<const QWidget*> kept);
    // Enables again what lock disabled; the screen then sets what the run's end changes.
    void unlock();

  private:
    std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace trelvane
