#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "screens/dialogs.h"

// A Dialogs fake for screen tests: records every box and hands out prepared answers. A question
// or folder chooser without a prepared answer fails the running test and answers "Nein" or
// "cancelled", so nothing ever blocks.
class ScriptedDialogs final : public trelvane::Dialogs {
  public:
    // kind is "information", "warning", "error", "question", "folder" (text empty) or "choice"
    // (text followed by a line "[{button}|{button}...]").
    struct Box {
        QString kind, title, text;
    };

    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::deque<std::optional<QString>> folders;
    std::deque<QString> choices;         // the label of the button to press
    std::vector<QString> folder_starts;  // where each folder chooser was to open

    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                         const QString& start_folder) override;
    int choose(QWidget* parent, const QString& title, const QString& text,
               const QStringList& buttons) override;
};

// A box as the tests write it: kind and title in UTF-8.
ScriptedDialogs::Box box(const char* kind, const char* title, const QString& text);

// A UTF-8 path or text of the core as the widgets show it.
QString q(std::string_view text);

// Lets QCOMPARE print a box.
char* toString(const ScriptedDialogs::Box& box);
bool operator==(const ScriptedDialogs::Box& left, const ScriptedDialogs::Box& right);
