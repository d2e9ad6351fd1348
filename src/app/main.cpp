// Start-up: the splash picture first; it brings up the main window.
#include "CombinedSerialLib.h"
#include "QtTranslations.h"
#include "SettingsStore.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

// Read by help2man for the manual page: usage, description, options, then
// paragraphs it keeps as they are.
const char kHelp[] =
    "Usage: vk83tool [OPTION]...\n"
    "Set up and read out a VK83 temperature transmitter module over Modbus RTU.\n"
    "\n"
    "vk83tool opens one window. Pick a serial port in the port panel, open it\n"
    "(9600 baud, 8 data bits, no parity, one stop bit), then press the buttons\n"
    "that read or write the module's registers: channel temperatures, offsets,\n"
    "sensor type, module temperature, analogue output mode, limits, value and\n"
    "full-scale correction, and debug mode. Every frame sent and received is\n"
    "written to the monitor pane; auto-find scans ports COM1 to COM16 and the\n"
    "usual baud rates for a module. The window's texts are Chinese.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Qt's standard options, such as -platform and -style, are accepted too.\n"
    "Without hardware, start vk83sim(1) first: it serves a simulated module\n"
    "on a pseudo-terminal and lists it as COM1.\n";

const char kVersion[] =
    "vk83tool " VK83_VERSION "\n"
    "Copyright (C) 2026 the vk83tool authors.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// --help and --version print and end before any window or display exists.
bool answeredInfoOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(kVersion, stdout);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (answeredInfoOption(argc, argv))
        return 0;
    // The settings file is named after the executable.
    SettingsStore::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    QApplication app(argc, argv);
    // Message boxes, the monitor's context menu and file dialogs in the
    // user's language; the tool's own texts are unaffected.
    installQtTranslations();
    CombinedSerialLib lib;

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
