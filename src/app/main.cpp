#include "frmMain.h"
#include "QtSerialLib.h"
#include <QApplication>
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QtSerialLib lib;
    frmMain w(lib);
    w.show();
    return app.exec();
}
