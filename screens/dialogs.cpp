/*
 * Puts modal Qt boxes behind the Dialogs interface, so callers get plain answers and never handle
 * a box themselves. Notices go straight to QMessageBox's static functions, while questions and the
 * folder chooser build their own dialog to set German labels and a defined way out. Every call
 * blocks until the user closes the dialog, and closing it without choosing yields the declining
 * answer: false, the last button's index or no folder.
 */
#include "screens/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTreeView>

namespace trelvane {

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    // Both standard buttons are created here, so the button() lookups below find them. Enter
    // answers Yes through the default button; Escape or closing the box answers No.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Set explicitly: the German translation may be missing, and the answer must read Ja/Nein.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int QtDialogs::choose(QWidget* parent, const QString& title, const QString& text,
                      const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The last label becomes the way out. With three labels, indices 0 and 1 get AcceptRole
        // and index 2 gets RejectRole and the Escape key.
        const bool way_out = i + 1 == buttons.size();
        QAbstractButton* button =
            box.addButton(buttons[i], way_out ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        added.push_back(button);
    }
    if (!added.isEmpty()) {
        box.setEscapeButton(added.back());
    }
    box.exec();
    // exec() gives no usable index for custom buttons, so the pressed button is looked up by its
    // position. One that isn't in the list counts as the last: with three labels that is 2, and
    // with an empty list it is -1.
    const qsizetype chosen = added.indexOf(box.clickedButton());
    return static_cast<int>(chosen < 0 ? buttons.size() - 1 : chosen);
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title,
                                                const QString& start_folder) {
    QFileDialog dialog(parent, title);
    // A half-typed or deleted path in the entry is ignored, and the chooser then opens at its own
    // default folder.
    if (!start_folder.isEmpty() && QFileInfo(start_folder).isDir()) {
        dialog.setDirectory(start_folder);
    }
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // These labels only show when Qt's own dialog is used instead of the platform's.
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Suchen in:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Verzeichnis:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Dateityp:"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Auswählen"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
    // Qt's own dialog cuts its columns to fixed widths; the German "Verzeichnis" in the type
    // column and the German dates must show whole. The name column keeps its width.
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView")); files != nullptr) {
        for (int column = 1; column < files->header()->count(); ++column) {
            files->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog without a usable path counts as cancelled, so a returned path is never
    // empty.
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return std::nullopt;
    }
    return chosen.first();
}

}  // namespace trelvane
