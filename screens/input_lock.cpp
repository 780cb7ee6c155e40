/*
 * Disables a screen's enabled buttons and line edits and remembers exactly those, so that
 * unlocking leaves controls that were already disabled as they were.
 */
#include "screens/input_lock.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <algorithm>

namespace trelvane {

namespace {

bool takes_input(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr;
}

}  // namespace

void InputLock::lock(QWidget* screen, std::initializer_list<const QWidget*> kept) {
    // Undoes an earlier lock first, so a control kept now but not last time becomes usable again.
    unlock();
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
        const bool is_kept = std::find(kept.begin(), kept.end(), widget) != kept.end();
        if (!is_kept && takes_input(widget) && widget->isEnabled()) {
            widget->setEnabled(false);
            disabled_.emplace_back(widget);
        }
    }
}

void InputLock::unlock() {
    for (const QPointer<QWidget>& widget : disabled_) {
        // The QPointer is null if the widget was destroyed while locked.
        if (widget) {
            widget->setEnabled(true);
        }
    }
    disabled_.clear();
}

}  // namespace trelvane
