#pragma once
// The per-user settings file: an INI file named after the tool, on Linux
// $XDG_CONFIG_HOME/<name>.ini (~/.config/<name>.ini), on Windows
// %APPDATA%\<name>.ini. It is read afresh on
// every call, because other programs (the simulated module, tests) add
// port entries while the tool runs.

#include <QMap>
#include <QString>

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

QString GetSetting(const QString &section, const QString &key, const QString &defaultValue = QString());
void SaveSetting(const QString &section, const QString &key, const QString &value);
void DeleteSetting(const QString &section, const QString &key);
// Every key of a section with its value.
QMap<QString, QString> GetAllSettings(const QString &section);

} // namespace SettingsStore
