// The port layer's system calls on Linux and other Unix systems.
#include "PortSystem.h"

#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSerialPortInfo>

#include <cerrno>
#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <signal.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Where Qt SerialPort keeps its lock files, in the order it tries them, and
// how it names them; the first folder that holds the file or may take it wins.
const char *const kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                 "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

QString lockFilePath(const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *dir : kLockDirs) {
        const QFileInfo info(QString::fromLatin1(dir));
        const QString path = QString::fromLatin1(dir) + QStringLiteral("/LCK..") + name;
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
}

QString processName(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

void nameHolder(PortProblem &p, qint64 pid)
{
    p.reason = PortProblem::Busy;
    p.holderPid = pid;
    p.holderName = processName(pid);
}

// The live process that holds the device's lock; 0 when none does.
qint64 lockHolder(const QString &device)
{
    const QString path = lockFilePath(device);
    if (path.isEmpty() || !QFile::exists(path))
        return 0;
    qint64 pid = 0;
    QString host, app;
    if (!QLockFile(path).getLockInfo(&pid, &host, &app) || pid <= 0)
        return 0;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

// The user is refused by the device's modes (root passes every mode check,
// so for root a refusal is always "held").
bool forbidden(const QByteArray &native)
{
    return ::access(native.constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

void describeRefusal(PortProblem &p, const QByteArray &native)
{
    p.reason = PortProblem::NoPermission;
    if (const passwd *pw = ::getpwuid(::geteuid()))
        p.user = QString::fromLocal8Bit(pw->pw_name);
    else
        p.user = QString::number(::geteuid());
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (st.st_gid == 0)
            p.group = QStringLiteral("root");
        else if (const group *gr = ::getgrgid(st.st_gid))
            p.group = QString::fromLocal8Bit(gr->gr_name);
        else
            p.group = QString::number(st.st_gid);
    }
}

} // namespace

namespace PortSystem {

const int kHighestPort = 100;
const bool kNumbersNameDevices = false;
const bool kKernelRs485 = true;

QMap<int, QString> numberedPorts(int)
{
    return {};
}

QStringList unnumberedDevices()
{
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    return devices;
}

QString openName(const QString &device)
{
    return device;
}

bool present(const QString &device)
{
    // stat follows the link on every call, so a symlink re-pointed at a new
    // device counts as present as soon as the new one is there.
    struct stat st {};
    return !device.isEmpty() && ::stat(QFile::encodeName(device).constData(), &st) == 0;
}

bool isOnBoardPort(const QString &device)
{
    return device.startsWith(QLatin1String("/dev/ttyS"));
}

PortProblem explainFailure(const QString &device, int errorNumber, const QString &systemText)
{
    PortProblem p;
    switch (errorNumber) {
    case kNotFound:
    case ENOENT:
    case ENODEV:
    case ENXIO: p.reason = PortProblem::Missing; return p;
    // A pulled adapter, or a pseudo-terminal whose other side closed: the
    // device node may be gone already, but the port was there and is lost.
    case EIO:
    case ECONNRESET:
    case EBADF: p.reason = PortProblem::Lost; return p;
    default: break;
    }
    if (!present(device)) {
        p.reason = PortProblem::Missing;
        return p;
    }
    if (errorNumber == kRefused || errorNumber == EACCES || errorNumber == EPERM || errorNumber == EBUSY) {
        if (const qint64 pid = lockHolder(device)) {
            nameHolder(p, pid);
            return p;
        }
        const QByteArray native = QFile::encodeName(device);
        if (errorNumber != EBUSY && forbidden(native)) {
            describeRefusal(p, native);
            return p;
        }
        // Held without a lock (another program's exclusive open, a modem
        // manager probing a new device).
        p.reason = PortProblem::Busy;
        return p;
    }
    p.reason = PortProblem::Other;
    p.systemText = !systemText.isEmpty() || errorNumber <= 0 ? systemText : errorText({ErrorCode::System, errorNumber});
    return p;
}

QString errorText(const ErrorCode &error)
{
    return QString::fromLocal8Bit(std::strerror(error.number));
}

PortProblem explainFailure(const QString &device, const ErrorCode &error)
{
    return explainFailure(device, error.number);
}

ErrorCode libraryError()
{
    return {ErrorCode::System, errno};
}

bool isErrno(const ErrorCode &error, int value)
{
    return error.number == value;
}

int lastError()
{
    return errno;
}

struct PortLock::Held {
    QLockFile file;
    explicit Held(const QString &path) : file(path) {}
};

PortLock::PortLock() = default;

PortLock::~PortLock() = default;

bool PortLock::take(const QString &device, PortProblem &busy)
{
    release();
    const QString path = lockFilePath(device);
    if (path.isEmpty())
        return true;
    auto held = std::make_unique<Held>(path);
    if (held->file.tryLock(0)) {
        m_held = std::move(held);
        return true;
    }
    if (held->file.error() != QLockFile::LockFailedError)
        return true;
    qint64 pid = 0;
    QString host, app;
    held->file.getLockInfo(&pid, &host, &app);
    nameHolder(busy, pid);
    return false;
}

void PortLock::release()
{
    m_held.reset();
}

void claimExclusive(int descriptor)
{
    ::ioctl(descriptor, TIOCEXCL);
}

bool sendOnSocket(int socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // A gateway that has gone must not end the process with SIGPIPE.
        const ssize_t n = ::send(socket, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QString hostAddress(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    const void *address = found->ai_family == AF_INET6
                              ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr)
                              : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr);
    const bool ok = ::inet_ntop(found->ai_family, address, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? QString::fromLatin1(text) : QString();
}

QString deviceExample()
{
    return QStringLiteral("/dev/ttyUSB0");
}

} // namespace PortSystem
