#include "SimProcess.h"

#include "ProgramRun.h"
#include "SettingsStore.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::executable()
{
    return buildPath(QStringLiteral("vk83sim"));
}

bool SimProcess::prepareSuite()
{
    TestEnv::prepare();
    TestEnv::resetSettings();
    return QFileInfo(executable()).isExecutable();
}

bool SimProcess::start(const QStringList &args, bool captureStderr, int timeoutMs)
{
    stop();
    m_path.clear();
    m_error.clear();
    m_stdoutRest.clear();
    m_stderr.clear();
    m_com = 1;
    const int comAt = args.indexOf(QStringLiteral("--com"));
    if (comAt >= 0 && comAt + 1 < args.size())
        m_com = args.at(comAt + 1).toInt();

    m_proc.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    m_proc.setProcessChannelMode(captureStderr ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    m_proc.start(executable(), args);
    if (!m_proc.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(executable(), m_proc.errorString());
        return false;
    }

    const QDeadlineTimer deadline(timeoutMs);
    while (!m_stdoutRest.contains('\n')) {
        if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning) {
            m_proc.waitForFinished(100);
            m_error = QStringLiteral("vk83sim printed no device path: %1")
                          .arg(QString::fromLocal8Bit(m_stdoutRest + m_proc.readAllStandardError()));
            stop();
            return false;
        }
        m_proc.waitForReadyRead(50);
        m_stdoutRest += m_proc.readAllStandardOutput();
    }
    const int nl = m_stdoutRest.indexOf('\n');
    m_path = QString::fromLocal8Bit(m_stdoutRest.left(nl)).trimmed();
    m_stdoutRest.remove(0, nl + 1);

    while (SettingsStore::GetSetting(QStringLiteral("Ports"), settingsKey()) != m_path) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("vk83sim did not list %1 as Ports/%2").arg(m_path, settingsKey());
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

bool SimProcess::stop(int timeoutMs)
{
    if (m_proc.state() == QProcess::NotRunning)
        return false;
    m_proc.terminate();
    if (!m_proc.waitForFinished(timeoutMs)) {
        m_proc.kill();
        m_proc.waitForFinished(timeoutMs);
        return false;
    }
    if (m_proc.processChannelMode() == QProcess::SeparateChannels)
        m_stderr += m_proc.readAllStandardError();
    m_stdoutRest += m_proc.readAllStandardOutput();
    return m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
}

QStringList SimProcess::takeLines(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    m_stdoutRest += m_proc.readAllStandardOutput();
    while (!m_stdoutRest.contains('\n') && !deadline.hasExpired() && m_proc.state() != QProcess::NotRunning) {
        m_proc.waitForReadyRead(qMax<qint64>(1, qMin<qint64>(50, deadline.remainingTime())));
        m_stdoutRest += m_proc.readAllStandardOutput();
    }
    QStringList lines;
    int nl;
    while ((nl = m_stdoutRest.indexOf('\n')) >= 0) {
        lines << QString::fromLocal8Bit(m_stdoutRest.left(nl));
        m_stdoutRest.remove(0, nl + 1);
    }
    return lines;
}

QByteArray SimProcess::stderrText()
{
    if (m_proc.processChannelMode() == QProcess::SeparateChannels)
        m_stderr += m_proc.readAllStandardError();
    return m_stderr;
}
