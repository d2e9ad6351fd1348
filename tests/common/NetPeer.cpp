#include "NetPeer.h"

#include "Ser2Net.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace {
QString script()
{
    return qEnvironmentVariable("VK83_SOURCE_DIR") + QStringLiteral("/tests/common/netpeer.py");
}
} // namespace

NetPeer::~NetPeer()
{
    stop();
}

bool NetPeer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

bool NetPeer::startDelay(quint16 upstream, int ms)
{
    m_port = Ser2Net::freePort();
    return start({QStringLiteral("delay"), QString::number(m_port), QString::number(upstream), QString::number(ms)});
}

bool NetPeer::startAdapterEcho(quint16 upstream)
{
    m_port = Ser2Net::freePort();
    return start({QStringLiteral("adapter-echo"), QString::number(m_port), QString::number(upstream)});
}

bool NetPeer::startRfc2217(const QString &device, const QString &mode)
{
    m_port = Ser2Net::freePort();
    return start({QStringLiteral("rfc2217"), QString::number(m_port), device, mode});
}

bool NetPeer::start(const QStringList &args)
{
    stop();
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(QStandardPaths::findExecutable(QStringLiteral("python3")), QStringList{script()} + args);
    // Python takes a while to start on a busy machine.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && m_proc.state() != QProcess::NotRunning) {
        m_proc.waitForReadyRead(200);
        if (m_proc.readAllStandardOutput().contains("listening"))
            return true;
    }
    m_error = QStringLiteral("netpeer.py %1 did not start").arg(args.join(QLatin1Char(' ')));
    stop();
    return false;
}

void NetPeer::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.kill();
    m_proc.waitForFinished(5000);
}
