#pragma once
// Qt's own texts (message box buttons, the standard context menu, file
// dialogs) in the user's language. The tool's own texts are Chinese and stay
// as they are.

#include <QLocale>
#include <QStringList>

// Loads Qt's catalogues for `locale` from the folder Qt reports for its
// translations and installs them in the running application (which owns
// them). A language without a catalogue keeps Qt's English. Returns the
// catalogues installed.
QStringList installQtTranslations(const QLocale &locale = QLocale::system());
