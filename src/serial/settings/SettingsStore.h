#pragma once
// The per-user settings file: an INI file named after the tool, on Linux
// $XDG_CONFIG_HOME/<name>.ini (~/.config/<name>.ini), on Windows
// %APPDATA%\<name>.ini. It is read afresh on
// every call, because other programs (the simulated module, tests) add
// port entries while the tool runs. It is the user's file as much as ours:
// a change rewrites only the line of its key (IniDocument), and the
// comments, blank lines, order and keys we do not know stay as written.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QByteArray>

namespace SettingsStore {

// The settings name; the tool sets it from its executable's file name.
void setApplicationName(const QString &name);
QString applicationName();
QString filePath();
// The folder of the settings file, where the system keeps a user's settings
// (one source file per system).
QString settingsFolder();
// The file as a user of this system writes it: ~/.config/vk83tool.ini,
// %APPDATA%\vk83tool.ini.
QString shownPath();
// The line end of a settings file this tool starts: the system's own (a file
// keeps the line end it has).
QByteArray newFileLineEnd();

QString GetSetting(const QString &section, const QString &key, const QString &defaultValue = QString());
void SaveSetting(const QString &section, const QString &key, const QString &value);
void DeleteSetting(const QString &section, const QString &key);
// Every key of a section with its value.
QMap<QString, QString> GetAllSettings(const QString &section);
// Lines of a section that are no "key=value" (IniDocument::unreadLines).
QStringList UnreadLines(const QString &section);

} // namespace SettingsStore
