#pragma once
// Qt's own texts (message box buttons, the standard context menu, file
// dialogs) in a language: the system's, or the one the user chose for the
// window (UiLanguage).

#include <QLocale>
#include <QStringList>

// Loads Qt's catalogues for `locale` from the folder Qt reports for its
// translations and installs them in the running application (which owns
// them), in place of those an earlier call installed. A language without a
// catalogue keeps Qt's English. Returns the catalogues installed.
QStringList installQtTranslations(const QLocale &locale = QLocale::system());
