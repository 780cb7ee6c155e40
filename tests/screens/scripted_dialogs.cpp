/*
 * Stands in for a screen's modal boxes by appending each call to `boxes` and answering from queues
 * the test fills beforehand. Yes/no answers, folders and button labels sit in separate queues read
 * from the front, so order matters only within one kind. A call is recorded before its queue is
 * read, so an unexpected one shows up in `boxes` too.
 */
#include "tests/screens/scripted_dialogs.h"

#include <QTest>

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text) {
    boxes.push_back({QStringLiteral("information"), title, text});
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
    boxes.push_back({QStringLiteral("warning"), title, text});
}

void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
    boxes.push_back({QStringLiteral("error"), title, text});
}

bool ScriptedDialogs::question(QWidget*, const QString& title, const QString& text) {
    boxes.push_back({QStringLiteral("question"), title, text});
    if (answers.empty()) {
        // qFail marks the running test as failed but does not leave this function, so the screen
        // still needs an answer.
        QTest::qFail(qPrintable(QStringLiteral("unerwartete Frage: ") + text), __FILE__, __LINE__);
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::choose_folder(QWidget*, const QString& title,
                                                      const QString& start_folder) {
    boxes.push_back({QStringLiteral("folder"), title, QString()});
    folder_starts.push_back(start_folder);
    if (folders.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("unerwartete Ordnerauswahl: ") + title), __FILE__,
                     __LINE__);
        return std::nullopt;
    }
    // An entry may itself be nullopt: a prepared cancel, which fails nothing, unlike an empty
    // queue.
    std::optional<QString> folder = folders.front();
    folders.pop_front();
    return folder;
}

int ScriptedDialogs::choose(QWidget*, const QString& title, const QString& text,
                            const QStringList& buttons) {
    boxes.push_back(
        {QStringLiteral("choice"), title,
         text + QStringLiteral("\n[") + buttons.join(QLatin1Char('|')) + QLatin1Char(']')});
    // The last button counts as the way out: index 2 of three.
    const int way_out = static_cast<int>(buttons.size()) - 1;
    if (choices.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("unerwartete Auswahl: ") + text), __FILE__,
                     __LINE__);
        return way_out;
    }
    const QString label = choices.front();
    choices.pop_front();
    // -1 when no button carries the label, which has left the queue by then.
    const int chosen = static_cast<int>(buttons.indexOf(label));
    if (chosen < 0) {
        QTest::qFail(qPrintable(QStringLiteral("keine Schaltfläche ") + label), __FILE__, __LINE__);
        return way_out;
    }
    return chosen;
}

char* toString(const ScriptedDialogs::Box& box) {
    return QTest::toString(box.kind + QStringLiteral(" \"") + box.title + QStringLiteral("\": ") +
                           box.text);
}

bool operator==(const ScriptedDialogs::Box& left, const ScriptedDialogs::Box& right) {
    return left.kind == right.kind && left.title == right.title && left.text == right.text;
}

ScriptedDialogs::Box box(const char* kind, const char* title, const QString& text) {
    return {QString::fromUtf8(kind), QString::fromUtf8(title), text};
}

// A string_view need not end in a null character, so its size is passed along.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
