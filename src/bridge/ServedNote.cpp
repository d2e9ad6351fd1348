#include "ServedNote.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Bridge {

QString ServedNote::pathFor(const QString &device)
{
    // Every name of one device is one note: the path with its links resolved.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QByteArray key = (canonical.isEmpty() ? device : canonical).toUtf8();
    // Beside the ports' lock files, which a service with a /tmp of its own
    // shares with everyone; the temporary folder where there are none.
    QDir dir = QDir::temp();
    for (const char *lockDir : {"/run/lock", "/var/lock"})
        if (const QFileInfo info(QString::fromLatin1(lockDir)); info.isDir() && info.isWritable()) {
            dir = QDir(info.filePath());
            break;
        }
    return dir.filePath(
        QStringLiteral("vk83ctl-served-%1")
            .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16))));
}

void ServedNote::publish(const QString &device, const QString &url)
{
    QSaveFile f(pathFor(device));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' + url.toUtf8() + '\n');
    if (f.commit())
        m_path = pathFor(device);
}

ServedNote::~ServedNote()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

QString ServedNote::servedAt(const QString &device, qint64 pid)
{
    QFile f(pathFor(device));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> parts = f.readLine(512).trimmed().split(' ');
    // A note left by a process that is gone names another process's number.
    if (parts.size() != 2 || parts[0].toLongLong() != pid || !parts[1].startsWith("modbus-tcp://"))
        return QString();
    return QString::fromUtf8(parts[1]);
}

} // namespace Bridge
