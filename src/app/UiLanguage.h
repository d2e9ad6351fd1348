#pragma once
// The window's language. The texts are written in Chinese and Chinese is what
// the window shows unless the user asks for English: on the command line
// (--lang, this run only) or in the monitor's menu (stored as
// Config/Language). Once a language is chosen, Qt's own texts (message box
// buttons, standard menus, file dialogs) follow it; with none chosen they
// follow the system's locale and the window's texts stay Chinese.

#include <QString>
#include <QVector>

namespace UiLanguage {

// The codes --lang and Config/Language take.
extern const char *const kEnglish; // "en"
extern const char *const kChinese; // "zh_CN"
// The menu that switches, in both languages: it is never translated.
extern const QString kMenuTitle;

struct Choice {
    QString code;
    QString name; // in its own language
};
const QVector<Choice> &choices();
bool isKnown(const QString &code);

// Config/Language when it names a known language; empty otherwise.
QString stored();
// Installs the texts of code in the running application (empty: none chosen)
// and tells every window. Replaces whatever an earlier call installed.
// False when the catalogue of code could not be loaded: the window then
// stays as written.
bool apply(const QString &code);
// What apply last installed; empty before any or for none chosen.
QString current();
// The language the window's texts are in now: the one installed, else the
// Chinese they are written in (none chosen, or a catalogue that failed).
QString shown();
// apply, and code stored for the next start.
bool choose(const QString &code);

} // namespace UiLanguage
