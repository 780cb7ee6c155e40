/*
 * Lets a test see the state of the screen at the moment a box opens. Each override calls note()
 * first and only then passes its arguments to script and hands back its answer, so the look is
 * taken before the script deals with the box.
 */
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "screens/dialogs.h"
#include "tests/screens/scripted_dialogs.h"

// Hands every box to the script and notes, as the box opens, what the screen shows behind it
// (look); a hook may act while the box is open, as a user could.
template <typename Behind>
class WatchingDialogs final : public trelvane::Dialogs {
  public:
    ScriptedDialogs script;
    std::function<Behind()> look;
    std::function<void()> while_open;
    std::vector<Behind> behind;

    void information(QWidget* parent, const QString& title, const QString& text) override {
        note();
        script.information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        note();
        script.warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        note();
        script.error(parent, title, text);
    }
    bool question(QWidget* parent, const QString& title, const QString& text) override {
        note();
        return script.question(parent, title, text);
    }
    std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                         const QString& start_folder) override {
        note();
        return script.choose_folder(parent, title, start_folder);
    }
    int choose(QWidget* parent, const QString& title, const QString& text,
               const QStringList& buttons) override {
        note();
        return script.choose(parent, title, text, buttons);
    }

  private:
    // look runs before the hook, so behind holds the state the box opened on, not what the hook
    // made of it. An unset function is skipped.
    void note() {
        if (look) {
            behind.push_back(look());
        }
        if (while_open) {
            // Called from a local, so the hook may assign while_open anew without destroying the
            // function that is running.
            std::function<void()> hook = std::move(while_open);
            hook();
        }
    }
};
