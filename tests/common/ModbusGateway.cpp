#include "ModbusGateway.h"

#include "Ser2Net.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {
// Debian's own interpreter: the one its python3-pymodbus package serves,
// whatever python3 comes first on the path.
const QString kPython = QStringLiteral("/usr/bin/python3");

QString script()
{
    return qEnvironmentVariable("VK83_SOURCE_DIR") + QStringLiteral("/tests/common/modbusgateway.py");
}
} // namespace

ModbusGateway::~ModbusGateway()
{
    stop();
}

bool ModbusGateway::available()
{
    if (!QFileInfo(kPython).isExecutable())
        return false;
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ModbusGateway::address(int unit) const
{
    return QStringLiteral("modbus-tcp://127.0.0.1:%1/%2").arg(m_port).arg(unit);
}

bool ModbusGateway::start(int unit, int noPath, const QString &misbehave)
{
    stop();
    if (m_port == 0)
        m_port = Ser2Net::freePort();
    QStringList args{script(), QString::number(m_port), QString::number(unit)};
    if (noPath >= 0)
        args << QStringLiteral("--no-path") << QString::number(noPath);
    if (!misbehave.isEmpty())
        args << QStringLiteral("--misbehave") << misbehave;
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(kPython, args);
    // Python and pymodbus take a while to start on a busy machine.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && m_proc.state() != QProcess::NotRunning) {
        m_proc.waitForReadyRead(200);
        if (m_proc.readAllStandardOutput().contains("listening"))
            return true;
    }
    m_error = QStringLiteral("modbusgateway.py %1 did not start").arg(args.mid(1).join(QLatin1Char(' ')));
    stop();
    return false;
}

void ModbusGateway::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.kill();
    m_proc.waitForFinished(5000);
}
