#include "SettingsStore.h"

#include <QSettings>

namespace {
QString &appName()
{
    static QString name = QStringLiteral("vk83tool");
    return name;
}
} // namespace

namespace SettingsStore {

void setApplicationName(const QString &name)
{
    if (!name.isEmpty())
        appName() = name;
}

QString applicationName()
{
    return appName();
}

QString filePath()
{
    return settingsFolder() + QLatin1Char('/') + appName() + QStringLiteral(".ini");
}

QString GetSetting(const QString &section, const QString &key, const QString &defaultValue)
{
    QSettings s(filePath(), QSettings::IniFormat);
    const QVariant v = s.value(section + QLatin1Char('/') + key);
    // A value written by hand as a list ("a, b") comes back as a string list.
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

void SaveSetting(const QString &section, const QString &key, const QString &value)
{
    QSettings s(filePath(), QSettings::IniFormat);
    s.setValue(section + QLatin1Char('/') + key, value);
    s.sync();
}

void DeleteSetting(const QString &section, const QString &key)
{
    QSettings s(filePath(), QSettings::IniFormat);
    s.remove(section + QLatin1Char('/') + key);
    s.sync();
}

QMap<QString, QString> GetAllSettings(const QString &section)
{
    QSettings s(filePath(), QSettings::IniFormat);
    QMap<QString, QString> out;
    s.beginGroup(section);
    for (const QString &key : s.childKeys()) {
        const QVariant v = s.value(key);
        out.insert(key, v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", ")) : v.toString());
    }
    return out;
}

} // namespace SettingsStore
