#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>
#include <iostream>

#include "app/main_menu.h"
#include "project/file_io.h"
#include "project/program_folder.h"
#include "screens/dialogs.h"
#include "screens/screen_services.h"

int main(int argc, char* argv[]) {
    // The folder chooser writes its dates in the system locale's time format, which the
    // default locale below does not reach; LC_ALL, when set, wins over this as it should.
    if (qEnvironmentVariableIsEmpty("LC_ALL")) {
        qputenv("LC_TIME", "de_DE.UTF-8");
    }
    trelvane::ignore_file_size_signal();
    QApplication app(argc, argv);
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    // Qt's own texts in boxes and file dialogs; without the file they stay English.
    QTranslator qt_texts;
    if (qt_texts.load(german, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qt_texts);
    }

    trelvane::QtDialogs dialogs;
    QWidget window;
    trelvane::MainMenu menu(&window, {dialogs, trelvane::program_folder(), std::cout});
    window.show();
    return QApplication::exec();
}
