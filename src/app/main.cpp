// Start-up: the splash picture first; it brings up the main window.
#include "CombinedSerialLib.h"
#include "SettingsStore.h"
#include "UiHelpers.h"
#include "WindowSlot.h"
#include "UiLanguage.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QScreen>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

// Read by help2man for the manual page: usage, description, options, then
// paragraphs it keeps as they are.
const char kHelp[] = "Usage: vk83tool [OPTION]...\n"
                     "Set up and read out a VK83 temperature transmitter module over Modbus RTU.\n"
                     "\n"
                     "vk83tool opens one window. Pick a serial port in the port panel, open it\n"
                     "(9600 baud, 8 data bits, no parity, one stop bit), then press the buttons\n"
                     "that read or write the module's registers: channel temperatures, offsets,\n"
                     "sensor type, module temperature, analogue output mode, limits, value and\n"
                     "full-scale correction, and debug mode. Every frame sent and received is\n"
                     "written to the monitor pane; auto-find scans ports COM1 to COM16 and the\n"
                     "usual baud rates for a module.\n"
                     "\n"
                     "The window's texts are Chinese unless English is chosen, with --lang or in\n"
                     "the monitor pane's context menu (right click, \"Language\"), which\n"
                     "keeps the choice for the next start. The system's locale does not switch\n"
                     "the window's texts.\n"
                     "\n"
                     "Options:\n"
                     "      --lang=LANG  the window's language for this run: en (English) or\n"
                     "                   zh_CN (Chinese)\n"
                     "  -h, --help       display this help and exit\n"
                     "      --version    output version information and exit\n"
                     "\n"
                     "Qt's standard options, such as -platform and -style, are accepted too.\n"
                     "Without hardware, start vk83sim(1) first: it serves a simulated module\n"
                     "on a pseudo-terminal and lists it as COM1.\n";

const char kVersion[] = "vk83tool " VK83_VERSION "\n"
                        "Copyright (C) 2026 the vk83tool authors.\n"
                        "License MIT: <https://opensource.org/license/mit>.\n"
                        "This is free software: you are free to change and redistribute it.\n"
                        "There is NO WARRANTY, to the extent permitted by law.\n";

// --help and --version print and end before any window or display exists.
bool answeredInfoOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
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

// --lang LANG or --lang=LANG, taken out of argv so that Qt does not see it.
// Returns false on a value that names no language; language stays empty
// without the option.
bool takeLanguageOption(int &argc, char **argv, QString &language)
{
    static const char kOption[] = "--lang";
    const size_t optionLength = std::strlen(kOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        const char *value = nullptr;
        int used = 1;
        if (std::strcmp(argv[i], kOption) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vk83tool: --lang needs a language: en or zh_CN\n");
                return false;
            }
            value = argv[i + 1];
            used = 2;
        } else if (std::strncmp(argv[i], kOption, optionLength) == 0 && argv[i][optionLength] == '=') {
            value = argv[i] + optionLength + 1;
        } else {
            continue;
        }
        language = QString::fromLocal8Bit(value);
        if (!UiLanguage::isKnown(language)) {
            std::fprintf(stderr, "vk83tool: unknown language '%s': en or zh_CN\n", value);
            return false;
        }
        for (int j = i; j + used <= argc; ++j)
            argv[j] = argv[j + used];
        argc -= used;
        --i;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (answeredInfoOption(argc, argv))
        return 0;
    QString language;
    if (!takeLanguageOption(argc, argv, language)) {
        std::fputs("Try 'vk83tool --help' for more information.\n", stderr);
        return 2;
    }
    // The settings file is named after the executable.
    SettingsStore::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    QApplication app(argc, argv);
    // The option is for this run; the choice made in the window is kept.
    UiLanguage::apply(language.isEmpty() ? UiLanguage::stored() : language);
    CombinedSerialLib lib;

    SplashEnabled = true;
    const int slot = WindowSlot::take();
    auto *splash = new frmSplash([&lib, slot]() -> QWidget * {
        auto *w = new frmMain(lib);
        w->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen *screen = w->screen())
            w->move(UiHelpers::cascaded(w->geometry(), slot, screen->availableGeometry()).topLeft());
        return w;
    });
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    // The program ends when its last window closes.
    return app.exec();
}
