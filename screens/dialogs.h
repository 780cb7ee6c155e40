#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace trelvane {

// Every message box and folder chooser of the screens goes through this seam, so that tests can
// script the answers and never block on a modal box.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with the buttons "Ja" and "Nein"; true for "Ja".
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // The chosen folder's path, none when the user cancelled. The chooser opens at start_folder
    // when that names a folder (the one already in the screen's entry).
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                                 const QString& start_folder) = 0;
    // A question with the given buttons in order; the index of the one pressed. The last button
    // is the way out: closing the box chooses it.
    virtual int choose(QWidget* parent, const QString& title, const QString& text,
                       const QStringList& buttons) = 0;
};

// The program's dialogs: QMessageBox and QFileDialog, in German.
class QtDialogs final : public Dialogs {
  public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                         const QString& start_folder) override;
    int choose(QWidget* parent, const QString& title, const QString& text,
               const QStringList& buttons) override;
};

}  // namespace trelvane
