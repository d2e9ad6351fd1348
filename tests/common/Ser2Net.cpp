#include "Ser2Net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int boundSocket(quint16 port = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}
} // namespace

Ser2Net::Ser2Net() = default;

Ser2Net::~Ser2Net()
{
    stop();
}

QString Ser2Net::executable()
{
    return QStringLiteral("/usr/sbin/ser2net");
}

bool Ser2Net::available()
{
    return QFile::exists(executable());
}

quint16 Ser2Net::freePort()
{
    const int fd = boundSocket();
    const quint16 port = fd >= 0 ? localPort(fd) : 0;
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool Ser2Net::listening(quint16 port)
{
    // Asking the kernel rather than connecting: a connection would make
    // ser2net open the device.
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString needle = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QString l = QString::fromLatin1(line).toUpper();
        const QStringList cols = l.simplified().split(QLatin1Char(' '));
        if (cols.size() > 3 && cols.at(1).endsWith(needle.trimmed()) && cols.at(3) == QLatin1String("0A"))
            return true;
    }
    return false;
}

bool Ser2Net::start(const QString &device)
{
    if (isRunning())
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (m_rawPort == 0) {
        m_rawPort = freePort();
        m_rfcPort = freePort();
        while (m_rfcPort == m_rawPort)
            m_rfcPort = freePort();
    }
    const QString yaml = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile f(yaml);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write %1").arg(yaml);
        return false;
    }
    // No service announcements: nothing here is for other machines.
    QTextStream(&f) << "connection: &raw\n"
                    << "  accepter: tcp,127.0.0.1," << m_rawPort << "\n"
                    << "  connector: serialdev," << device << ",9600n81,local\n"
                    << "connection: &rfc2217\n"
                    << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfcPort << "\n"
                    << "  connector: serialdev," << device << ",9600n81,local\n";
    f.close();
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.setStandardOutputFile(QProcess::nullDevice());
    m_proc.start(executable(), {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), yaml,
                                QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_proc.waitForStarted(5000)) {
        m_error = QStringLiteral("ser2net did not start: %1").arg(m_proc.errorString());
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (listening(m_rawPort) && listening(m_rfcPort))
            return true;
        if (m_proc.waitForFinished(20)) {
            m_error = QStringLiteral("ser2net ended with status %1").arg(m_proc.exitCode());
            return false;
        }
    }
    m_error = QStringLiteral("ser2net does not listen on %1 and %2").arg(m_rawPort).arg(m_rfcPort);
    stop();
    return false;
}

void Ser2Net::stop()
{
    if (!isRunning())
        return;
    ::kill(static_cast<pid_t>(m_proc.processId()), SIGTERM);
    if (!m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
}

SilentListener::SilentListener()
{
    m_listen = boundSocket();
    if (m_listen < 0 || ::listen(m_listen, 0) != 0)
        return;
    const quint16 port = localPort(m_listen);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Nobody accepts: these fill the queue, and the kernel drops the
    // requests that come after them.
    for (int &fd : m_fill) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    QThread::msleep(100);
    m_port = port;
}

SilentListener::~SilentListener()
{
    for (int fd : m_fill)
        if (fd >= 0)
            ::close(fd);
    if (m_listen >= 0)
        ::close(m_listen);
}
