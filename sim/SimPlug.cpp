/*
 * Keeps the settings entry and the optional symlink in step with a pseudo-terminal that can be
 * closed and opened again. The server must be open before the first publish(), since the plug
 * counts as inserted from construction. After that pull() and insert() alternate, and a repeated
 * call of either does nothing.
 */
#include "SimPlug.h"

#include "SettingsStore.h"
#include "SimPtyServer.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

SimPlug::SimPlug(SimPtyServer &server, const QString &link, const QString &settingsKey)
    : m_server(server), m_link(link), m_key(settingsKey)
{
}

SimPlug::~SimPlug()
{
    removeLink();
}

QString SimPlug::devicePath() const
{
    return m_link.isEmpty() ? m_server.slavePath() : m_link;
}

bool SimPlug::publish(QString *error)
{
    if (!m_link.isEmpty()) {
        // Made beside the link and renamed over it, so that an opener never
        // sees the path missing or half made.
        const QByteArray target = QFile::encodeName(m_server.slavePath());
        const QByteArray link = QFile::encodeName(m_link);
        const QByteArray temp = link + ".new";
        ::unlink(temp.constData());
        // rename() replaces an existing link in one step, whereas symlink() would fail on it.
        if (::symlink(target.constData(), temp.constData()) != 0 || ::rename(temp.constData(), link.constData()) != 0) {
            if (error)
                *error = QStringLiteral("symlink %1: %2").arg(m_link, QString::fromLocal8Bit(std::strerror(errno)));
            ::unlink(temp.constData());
            return false;
        }
    }
    SettingsStore::SaveSetting(QStringLiteral("Ports"), m_key, devicePath());
    return true;
}

void SimPlug::removeLink()
{
    if (m_link.isEmpty() || !m_plugged)
        return;
    // Only our own link: a second simulator may have taken the path since.
    if (QFileInfo(m_link).symLinkTarget() == QFileInfo(m_server.slavePath()).absoluteFilePath())
        ::unlink(QFile::encodeName(m_link).constData());
}

void SimPlug::pull()
{
    if (!m_plugged)
        return;
    // Must come before m_plugged is cleared, because removeLink() does nothing once the plug
    // counts as pulled.
    removeLink();
    m_server.close();
    m_plugged = false;
}

bool SimPlug::insert(QString *error)
{
    if (m_plugged)
        return true;
    if (!m_server.open(error))
        return false;
    m_plugged = true;
    return publish(error);
}
