#pragma once
// The real main window on the real serial layer and real timers, for tests
// against the simulated module or a pseudo-terminal: message boxes are
// recorded, and every tick of the settle timer (one processed reply) is
// counted, so a test can wait for "the reply has been handled" rather than
// for a guessed time.

#include "CombinedSerialLib.h"
#include "cComm.h"
#include "frmMain.h"
#include "ui_frmMain.h" // generated for the including test

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

struct LiveWindow {
    CombinedSerialLib lib;
    frmMain w{lib};
    QStringList boxes;
    int ticks = 0;        // settle-timer ticks seen so far
    QString monitorMark;  // monitor text at the last mark()

    LiveWindow()
    {
        w.setMessageHandler([this](const QString &text, const QString &, QMessageBox::Icon) { boxes << text; });
        w.Load();
        // Connected after the window's own handler, so it counts finished runs.
        QObject::connect(&w.Timer1, &cTimer::Timer, &w, [this] { ++ticks; });
    }

    Ui::frmMain *ui() const { return w.form(); }

    // Selects "COMn" and presses "打开"; true when the port is open.
    bool open(int com)
    {
        ui()->ComboPort->setCurrentIndex(ui()->ComboPort->findText(QStringLiteral("COM%1").arg(com)));
        if (ui()->ComboPort->currentIndex() < 0)
            return false;
        ui()->cmdOpenPort->click();
        return w.oComm->PortOpen();
    }

    // Fills a text box, or selects a list entry by its text (empty: none).
    bool setInput(const QString &name, const QString &value)
    {
        if (auto *box = w.findChild<QComboBox *>(name)) {
            box->setCurrentIndex(value.isEmpty() ? -1 : box->findText(value));
            return value.isEmpty() || box->currentIndex() >= 0;
        }
        if (auto *edit = w.findChild<QLineEdit *>(name)) {
            edit->setText(value);
            return true;
        }
        return false;
    }
    // "name=value" pairs.
    bool setInputs(const QStringList &pairs)
    {
        for (const QString &p : pairs)
            if (!setInput(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1)))
                return false;
        return true;
    }

    // A text box's text, or a list's selected entry (empty when none).
    QString shown(const QString &name) const
    {
        if (auto *box = w.findChild<QComboBox *>(name))
            return box->currentIndex() < 0 ? QString() : box->currentText();
        if (auto *edit = w.findChild<QLineEdit *>(name))
            return edit->text();
        return QStringLiteral("<no field %1>").arg(name);
    }
    // The "name=value" pairs whose field differs, as "name: shown, expected".
    QStringList mismatches(const QStringList &pairs) const
    {
        QStringList out;
        for (const QString &p : pairs) {
            const QString name = p.section(QLatin1Char('='), 0, 0), want = p.section(QLatin1Char('='), 1);
            if (shown(name) != want)
                out << QStringLiteral("%1: \"%2\", expected \"%3\"").arg(name, shown(name), want);
        }
        return out;
    }

    bool click(const QString &button)
    {
        auto *b = w.findChild<QPushButton *>(button);
        if (!b)
            return false;
        b->click();
        return true;
    }

    // Presses a button and waits until the settle timer has handled what came
    // back; false when nothing came back within timeoutMs.
    bool press(const QString &button, int timeoutMs = 3000)
    {
        const int before = ticks;
        if (!click(button))
            return false;
        return QTest::qWaitFor([&] { return ticks > before; }, timeoutMs);
    }

    // Two reads, the second clicked apartMs after the first, with the
    // fields of `buttons` (field -> its button) looked at every 5 ms until
    // both show their value in `values`, then settleMs more: each value a
    // field showed that was neither its own nor its text before ("CH2=25.3").
    // doneMs: from the second click until both showed their value.
    QStringList twoReadsWatched(const QMap<QString, QString> &buttons, const QMap<QString, QString> &values,
                                const QString &first, const QString &second, int apartMs, int settleMs,
                                qint64 *doneMs = nullptr)
    {
        QMap<QString, QString> unread;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            unread[it.key()] = shown(it.key());
        QStringList wrong;
        const auto look = [&] {
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                const QString now = shown(it.key());
                if (!now.trimmed().isEmpty() && now != unread[it.key()] && now != it.value() &&
                    !wrong.contains(it.key() + QLatin1Char('=') + now))
                    wrong << it.key() + QLatin1Char('=') + now;
            }
        };
        QElapsedTimer t;
        t.start();
        if (!click(buttons[first]))
            return {QStringLiteral("no button for %1").arg(first)};
        while (t.elapsed() < apartMs) {
            look();
            QTest::qWait(5);
        }
        if (!click(buttons[second]))
            return {QStringLiteral("no button for %1").arg(second)};
        t.restart();
        // Both replies and their settle: well inside 5 s even over a slow link.
        while (t.elapsed() < 5000 && !(shown(first) == values[first] && shown(second) == values[second])) {
            look();
            QTest::qWait(5);
        }
        if (doneMs)
            *doneMs = t.elapsed();
        QTest::qWait(settleMs); // nothing more may change afterwards
        look();
        return wrong;
    }

    void mark() { monitorMark = ui()->txtMonitor->toPlainText(); }
    // What the monitor gained since mark(), line breaks as "\n".
    QString monitorSinceMark() const
    {
        const QString now = ui()->txtMonitor->toPlainText();
        return now.startsWith(monitorMark) ? now.mid(monitorMark.size()) : now;
    }
};

#ifdef Q_OS_UNIX
namespace ProcStats {

// User plus system CPU time of this process, in ms.
inline qint64 cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Resident memory of this process, in bytes.
inline qint64 residentBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? qint64(resident) * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace ProcStats
#endif
