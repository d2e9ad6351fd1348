// The port layer's system calls on Linux and other Unix systems.
#include "PortSystem.h"

#include <QDir>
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
#include <poll.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Where Qt SerialPort keeps its lock files, in the order it tries them, and
// how it names them; the first folder that holds the file or may take it wins.
const char *const kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                 "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

// The node a name leads to, links resolved; the name itself when it leads
// nowhere (yet).
QString nodeOf(const QString &device)
{
    const QString node = QFileInfo(device).canonicalFilePath();
    return node.isEmpty() ? device : node;
}

QString lockFilePath(const QString &device)
{
    // One lock per device, whichever of its names opens it.
    QString name = nodeOf(device);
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

QString userName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// A service that hides other users' processes (ProtectProc=) leaves only
// what the lock file says: the program's name and, by its owner, the user.
void nameHolder(PortProblem &p, qint64 pid, const QString &app, const QString &lockPath)
{
    p.reason = PortProblem::Busy;
    p.holderPid = pid;
    p.holderName = processName(pid);
    if (p.holderName.isEmpty())
        p.holderName = app;
    struct stat st{};
    if (::stat(QFile::encodeName(lockPath).constData(), &st) == 0 && st.st_uid != ::geteuid())
        p.holderUser = userName(st.st_uid);
}

// The live process that holds the device's lock, named in p; false when
// none does.
bool lockHolder(const QString &device, PortProblem &p)
{
    const QString path = lockFilePath(device);
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    qint64 pid = 0;
    QString host, app;
    if (!QLockFile(path).getLockInfo(&pid, &host, &app) || pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    nameHolder(p, pid, app, path);
    return true;
}

// The driver's name that a service's DeviceAllow=char-NAME takes, from the
// device's major number; empty where /proc/devices is hidden (ProcSubset=).
QString driverName(dev_t device)
{
    QFile f(QStringLiteral("/proc/devices"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool character = false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Character devices:"))
            character = true;
        else if (line.startsWith("Block devices:"))
            character = false;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool number = false;
        if (character && parts.size() == 2 && parts[0].toUInt(&number) == major(device) && number)
            return QString::fromLatin1(parts[1]);
    }
    return QString();
}

// The service whose cgroup this process runs in ("vk83ctl-watch@ttyS1.service").
QString ownService()
{
    QFile f(QStringLiteral("/proc/self/cgroup"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString path = QString::fromLocal8Bit(f.readAll()).trimmed().section(QLatin1Char('\n'), -1);
    const QString last = path.section(QLatin1Char('/'), -1);
    return last.endsWith(QLatin1String(".service")) ? last : QString();
}

// Opening was refused although the device's modes allow it: rules around
// the process (a service's DevicePolicy=closed) keep it away.
void describeBlock(PortProblem &p, const QString &device)
{
    p.reason = PortProblem::Blocked;
    p.device = device;
    struct stat st{};
    const QString driver = ::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode)
                               ? driverName(st.st_rdev)
                               : QString();
    p.allowRule = driver.isEmpty() || driver.startsWith(QLatin1Char('/'))
                      ? QStringLiteral("DeviceAllow=%1 rw").arg(device)
                      : QStringLiteral("DeviceAllow=char-%1 rw").arg(driver);
    p.unit = ownService();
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
    p.user = userName(::geteuid());
    struct stat st{};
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
    return nodeOf(device);
}

bool present(const QString &device)
{
    // stat follows the link on every call, so a symlink re-pointed at a new
    // device counts as present as soon as the new one is there.
    struct stat st{};
    return !device.isEmpty() && ::stat(QFile::encodeName(device).constData(), &st) == 0;
}

namespace {

QString firstLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readLine()).trimmed();
}

// The kernel's folder for the hardware behind a tty node ("ttyUSB0"), or
// empty for a tty that is no hardware (a pseudo-terminal).
QString hardwareFolder(const QString &sysRoot, const QString &ttyName)
{
    return QFileInfo(sysRoot + QStringLiteral("/class/tty/") + ttyName + QStringLiteral("/device")).canonicalFilePath();
}

// "usb VVVV:PPPP SERIAL ifNN" for a tty of a USB device, empty for others:
// the USB device is the first folder above the tty's that has a vendor id,
// its interface the folder just below that.
QString usbName(const QString &sysRoot, const QString &folder)
{
    const QString top = QFileInfo(sysRoot).canonicalFilePath();
    QString at = folder, iface;
    for (int up = 0; up < 8 && !at.isEmpty() && at.startsWith(top) && at != top; ++up) {
        if (QFile::exists(at + QStringLiteral("/idVendor"))) {
            const QString serial = firstLine(at + QStringLiteral("/serial"));
            return QStringLiteral("usb %1:%2%3 if%4")
                .arg(firstLine(at + QStringLiteral("/idVendor")), firstLine(at + QStringLiteral("/idProduct")),
                     serial.isEmpty() ? QString() : QLatin1Char(' ') + serial,
                     iface.isEmpty() ? QStringLiteral("00") : firstLine(iface + QStringLiteral("/bInterfaceNumber")));
        }
        iface = at;
        at = QFileInfo(at).path();
    }
    return QString();
}

} // namespace

DeviceIdentity identify(const QString &device)
{
    return identify(device, QStringLiteral("/sys"), QStringLiteral("/dev"));
}

DeviceIdentity identify(const QString &device, const QString &sysRoot, const QString &devRoot)
{
    DeviceIdentity id;
    if (device.isEmpty())
        return id;
    id.node = QFileInfo(device).canonicalFilePath();
    if (id.node.isEmpty())
        return id;
    const QString folder = hardwareFolder(sysRoot, QFileInfo(id.node).fileName());
    if (!folder.isEmpty())
        id.hardware = usbName(sysRoot, folder);
    // A pseudo-terminal's node is made when it is allocated and goes with
    // it; the next one given that number is another, made at another time.
    const auto made = [](const struct stat &st) {
        return QStringLiteral("%1.%2").arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'));
    };
    struct stat st{};
    if (QFileInfo(id.node).path() == devRoot + QStringLiteral("/pts") &&
        ::stat(QFile::encodeName(id.node).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        id.allocation = made(st);
    if (::lstat(QFile::encodeName(device).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        id.linkMade = made(st);
    const QDir byId(devRoot + QStringLiteral("/serial/by-id"));
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (link.canonicalFilePath() == id.node) {
            id.byId = link.absoluteFilePath();
            break;
        }
    }
    return id;
}

bool wirePaced(const QString &device)
{
    const QString node = QFileInfo(device).canonicalFilePath();
    return !node.isEmpty() && !hardwareFolder(QStringLiteral("/sys"), QFileInfo(node).fileName()).isEmpty();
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
        if (lockHolder(device, p))
            return p;
        const QByteArray native = QFile::encodeName(device);
        // EPERM, unlike EACCES, is no verdict of the device's modes.
        if (errorNumber == EPERM && !forbidden(native)) {
            describeBlock(p, device);
            return p;
        }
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
    nameHolder(busy, pid, app, path);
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
        const ssize_t n =
            ::send(socket, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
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

const bool kSeesSerialBytes = true;

int readSerial(int descriptor, char *buf, int len)
{
    for (;;) {
        const ssize_t n = ::read(descriptor, buf, static_cast<size_t>(len));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing there (a terminal set to return at once reads 0); a device
        // that went away shows at the wait.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

bool waitSerial(int descriptor, int ms)
{
    pollfd p{descriptor, POLLIN, 0};
    const int n = ::poll(&p, 1, qMax(0, ms));
    if (n < 0)
        return errno == EINTR;
    if (n > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        errno = EIO;
        return false;
    }
    return true;
}

bool drainSerial(int descriptor)
{
    while (::tcdrain(descriptor) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace PortSystem
