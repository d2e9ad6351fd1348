#include "SettingsStore.h"

#include <QDir>
#include <QStandardPaths>

// Roaming application data, where Windows programs keep a user's settings.
QString SettingsStore::settingsFolder()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir::fromNativeSeparators(appData);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::shownPath()
{
    return QStringLiteral("%APPDATA%\\%1.ini").arg(applicationName());
}

// Notepad and Windows' own INI calls write CR LF.
QByteArray SettingsStore::newFileLineEnd()
{
    return QByteArrayLiteral("\r\n");
}
