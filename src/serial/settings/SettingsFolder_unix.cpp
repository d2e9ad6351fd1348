#include "SettingsStore.h"

#include <QStandardPaths>

QString SettingsStore::settingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SettingsStore::shownPath()
{
    return QStringLiteral("~/.config/%1.ini").arg(applicationName());
}

QByteArray SettingsStore::newFileLineEnd()
{
    return QByteArrayLiteral("\n");
}
