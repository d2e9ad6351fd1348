// Start-up: the splash picture first; it brings up the main window.
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char **argv)
{
    // The settings file is named after the executable.
    SettingsStore::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    QApplication app(argc, argv);
    QtSerialLib lib;

    SplashEnabled = true;
    auto *splash = new frmSplash([&lib]() -> QWidget * {
        auto *w = new frmMain(lib);
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    });
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    // The program ends when its last window closes.
    return app.exec();
}
