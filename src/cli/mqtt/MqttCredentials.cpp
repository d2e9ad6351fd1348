/*
 * Fills the target's user name and password from the first source that applies, the given file,
 * the service manager's credential or the environment, and returns an empty string on success,
 * else the error text.
 */
#include "MqttCredentials.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFileInfo>

namespace Cli {

namespace {

QString fromEnvironment(MqttTarget &t)
{
    t.user = qEnvironmentVariable(kMqttUserVariable);
    t.password = qgetenv(kMqttPasswordVariable);
    // Neither set is no error: the login stays empty. A user name without a password passes too.
    if (t.user.isEmpty() && !t.password.isEmpty())
        return QStringLiteral("%1 is set but %2 is not")
            .arg(QLatin1String(kMqttPasswordVariable), QLatin1String(kMqttUserVariable));
    return QString();
}

} // namespace

QString readMqttCredentials(const QString &file, MqttTarget &t)
{
    QString path = file;
    bool handed = false;
    if (path.isEmpty()) {
        const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
        const QString mine = QDir(dir).filePath(QLatin1String(kMqttCredentialId));
        // With the variable unset, mine would be a file named mqtt in the working directory, hence
        // the check on dir.
        if (!dir.isEmpty() && QFileInfo::exists(mine)) {
            path = mine;
            handed = true;
        }
    }
    if (path.isEmpty())
        return fromEnvironment(t);
    constexpr qint64 kMaxBytes = 4096; // a user name and a password, not a log
    QByteArray content;
    if (const QString e = Console::readPrivateFile(path, kMaxBytes, content); !e.isEmpty())
        return QStringLiteral("credentials file %1: %2").arg(path, e);
    if (content.size() > kMaxBytes)
        return QStringLiteral("credentials file %1: more than a user name and a password").arg(path);
    // Only the handed credential may be blank; an empty file named by the caller fails below.
    if (handed && content.trimmed().isEmpty())
        return fromEnvironment(t);
    QList<QByteArray> lines = content.split('\n');
    // CRLF line ends would otherwise leave a carriage return in the password.
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    t.user = QString::fromUtf8(lines.value(0));
    t.password = lines.value(1);
    if (t.user.isEmpty())
        return QStringLiteral("credentials file %1: the first line, the user name, is empty").arg(path);
    return QString();
}

} // namespace Cli
