#include "ProgramRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

QString buildPath(const QString &name)
{
    const QString dir = qEnvironmentVariable("VK83_BUILD_DIR");
    return QDir(dir.isEmpty() ? QStringLiteral(".") : dir).filePath(name);
}

QString ctlPath()
{
    return buildPath(QStringLiteral("vk83ctl"));
}

Run runProgram(const QString &program, const QStringList &args, const RunOptions &options)
{
    const QDeadlineTimer deadline(options.timeoutMs);
    QProcess p;
    if (!options.environment.isEmpty())
        p.setProcessEnvironment(options.environment);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(options.timeoutMs)) {
        r.err = QStringLiteral("%1 did not start: %2").arg(program, p.errorString());
        return r;
    }
    if (!options.input.isEmpty())
        p.write(options.input);
    if (options.closeInput)
        p.closeWriteChannel();
    if (!p.waitForFinished(int(deadline.remainingTime()))) {
        p.kill();
        p.waitForFinished();
        r.timedOut = true;
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run runProgram(const QString &program, const QStringList &args, int timeoutMs)
{
    RunOptions options;
    options.timeoutMs = timeoutMs;
    return runProgram(program, args, options);
}

Run ctl(const QStringList &args, const RunOptions &options)
{
    return runProgram(ctlPath(), args, options);
}

Run ctl(const QStringList &args, int timeoutMs)
{
    return runProgram(ctlPath(), args, timeoutMs);
}
