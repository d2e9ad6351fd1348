#include "SettingsStore.h"

#include "IniDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace {
QString &appName()
{
    static QString name = QStringLiteral("vk83tool");
    return name;
}

IniDocument readFile()
{
    QFile f(SettingsStore::filePath());
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return IniDocument::parse(bytes, SettingsStore::newFileLineEnd());
}

// Read, change and write back under the file's lock, so that another
// program's change made meanwhile (the simulated module adding its port) is
// not lost. A file that does not change is not written.
template <typename Change>
void changeFile(Change change)
{
    const QString path = SettingsStore::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(5000);
    // A lock that cannot be had within its time (a stuck program) does not
    // keep the user's choice from being saved.
    const bool locked = lock.tryLock(2000);
    IniDocument doc = readFile();
    if (change(doc)) {
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(doc.toBytes());
            out.commit();
        }
    }
    if (locked)
        lock.unlock();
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
    return readFile().value(section, key, defaultValue);
}

void SaveSetting(const QString &section, const QString &key, const QString &value)
{
    changeFile([&](IniDocument &doc) { return doc.setValue(section, key, value); });
}

void DeleteSetting(const QString &section, const QString &key)
{
    changeFile([&](IniDocument &doc) { return doc.remove(section, key); });
}

QMap<QString, QString> GetAllSettings(const QString &section)
{
    return readFile().section(section);
}

QStringList UnreadLines(const QString &section)
{
    return readFile().unreadLines(section);
}

} // namespace SettingsStore
