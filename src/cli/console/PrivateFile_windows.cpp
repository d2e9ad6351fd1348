#include "PrivateFile.h"

#include <QFile>
#include <QFileInfo>

namespace Console {

// Windows keeps a file's readers in its access list, not in mode bits: the
// kind of file is checked, its readers are the folder's.
QString readPrivateFile(const QString &path, qint64 maxBytes, QByteArray &content)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("not a regular file: name the file that holds the user name and the password");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    content = f.read(maxBytes + 1);
    return QString();
}

} // namespace Console
