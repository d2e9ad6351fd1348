#pragma once
// A program run to its end as the tests see it: its exit code, standard
// output and standard error. vk83ctl's one-shot runs go through ctl(); the
// clients nobody here wrote (mbpoll, pymodbus) through runProgram(). A run
// that must be watched while it goes (watch, a stop signal) starts its own
// QProcess on ctlPath().

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Run {
    int code = -1; // -1 when it crashed, was killed or never started
    QString out;
    QString err; // "timed out" when it did not end within its wait
    bool timedOut = false;
};

struct RunOptions {
    int timeoutMs = 30000;
    // Empty: the test's own (its HOME and XDG folders, as CTest set them).
    QProcessEnvironment environment;
    // Written to standard input once the program has started; then standard
    // input is closed when closeInput, else it stays open to the end, as a
    // pipe that nothing more comes down.
    QByteArray input;
    bool closeInput = false;
};

// A program the build made: $VK83_BUILD_DIR/name, or ./name without it.
QString buildPath(const QString &name);
// The build's vk83ctl.
QString ctlPath();

Run runProgram(const QString &program, const QStringList &args, const RunOptions &options);
Run runProgram(const QString &program, const QStringList &args, int timeoutMs = RunOptions().timeoutMs);

Run ctl(const QStringList &args, const RunOptions &options);
Run ctl(const QStringList &args, int timeoutMs = RunOptions().timeoutMs);
