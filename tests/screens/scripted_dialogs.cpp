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
        QTest::qFail(qPrintable(QStringLiteral("unerwartete Frage: ") + text), __FILE__, __LINE__);
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::choose_folder(QWidget*, const QString& title) {
    boxes.push_back({QStringLiteral("folder"), title, QString()});
    if (folders.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("unerwartete Ordnerauswahl: ") + title), __FILE__,
                     __LINE__);
        return std::nullopt;
    }
    std::optional<QString> folder = folders.front();
    folders.pop_front();
    return folder;
}

char* toString(const ScriptedDialogs::Box& box) {
    return QTest::toString(box.kind + QStringLiteral(" \"") + box.title + QStringLiteral("\": ") +
                           box.text);
}

bool operator==(const ScriptedDialogs::Box& left, const ScriptedDialogs::Box& right) {
    return left.kind == right.kind && left.title == right.title && left.text == right.text;
}
