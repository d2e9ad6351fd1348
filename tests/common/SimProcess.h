#pragma once
// The simulated module (build/vk83sim) as a child process of a test: started
// with the test's environment (so it writes the test's settings file), ready
// once it has printed its device path and listed itself as Ports/COMn, and
// stopped with SIGTERM so that it removes that entry again.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // $VK83_BUILD_DIR/vk83sim.
    static QString executable();

    // Set-up of a suite that starts the module: the test's own settings
    // folder, emptied and pinned to listed ports; true when the module's
    // executable is there to start.
    static bool prepareSuite();

    // Starts the module with these arguments (a --com N among them picks the
    // port number, else 1). With captureStderr the -v log is kept for
    // stderrText(); otherwise it goes to the test's own stderr. False, with
    // errorString(), when it does not come up within timeoutMs.
    bool start(const QStringList &args = {}, bool captureStderr = false, int timeoutMs = 10000);

    // SIGTERM and wait; true when it exited by itself with status 0.
    // Harmless when it is not running.
    bool stop(int timeoutMs = 5000);

    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }
    QString devicePath() const { return m_path; }
    int comNumber() const { return m_com; }
    QString settingsKey() const { return QStringLiteral("COM%1").arg(m_com); }
    QString errorString() const { return m_error; }

    // Stdout lines after the device path (the --timestamps lines), as they
    // have arrived so far; waits up to timeoutMs for at least one new line.
    QStringList takeLines(int timeoutMs = 0);
    // The -v log so far (with captureStderr).
    QByteArray stderrText();
    QProcess &process() { return m_proc; }

private:
    QProcess m_proc;
    QString m_path;
    QString m_error;
    QByteArray m_stdoutRest;
    QByteArray m_stderr;
    int m_com = 1;
};
