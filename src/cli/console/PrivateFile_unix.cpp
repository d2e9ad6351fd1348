#include "PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Console {

namespace {

const char *kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no regular file";
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString readPrivateFile(const QString &path, qint64 maxBytes, QByteArray &content)
{
    // Non-blocking, so that opening a FIFO returns at once; the file's kind
    // is then judged on what was opened, not on a name that may change.
    const Descriptor d{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (d.fd < 0)
        return qt_error_string(errno);
    struct stat st{};
    if (::fstat(d.fd, &st) != 0)
        return qt_error_string(errno);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder: name the file in it that holds the user name and the password");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1, not a regular file: make it one, its owner's alone: rm %2 && install -m 600 "
                              "/dev/null %2, then the user name and the password in it")
            .arg(QLatin1String(kindOf(st.st_mode)), path);
    // As ssh does with a private key: a secret others may read is no longer
    // the plant's alone.
    if (st.st_mode & 077)
        return QStringLiteral("users other than its owner may read it (mode %1): chmod 600 %2")
            .arg(int(st.st_mode & 07777), 4, 8, QLatin1Char('0'))
            .arg(path);
    QByteArray out(int(maxBytes + 1), Qt::Uninitialized);
    qint64 got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(d.fd, out.data() + got, size_t(out.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return qt_error_string(errno);
        if (n == 0)
            break;
        got += n;
    }
    out.truncate(int(got));
    content = out;
    return QString();
}

} // namespace Console
