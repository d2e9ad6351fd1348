// Figures for the main window: the cost per monitor line as the text grows,
// the memory the monitor holds once it is full (at its bound) and long past
// it, and the load of the window with its port listing. Printed as one JSON
// document, not judged.
#include "FakeSerialLib.h"
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>

namespace {

double perLineMicros(frmMain &w, int lines, int &counter)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < lines; ++i)
        w.AppendMonitor(QStringLiteral("发送:00 03 00 00 00 05 85 DB  #%1").arg(++counter));
    const double us = double(t.nsecsElapsed()) / 1000.0 / lines;
    // The window's loop runs between lines in use; here between blocks, so
    // that what the appends posted (repaints, scrolls) does not pile up.
    QCoreApplication::processEvents();
    return us;
}

double rssMib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QJsonObject out;

    {
        FakeSerialLib lib;
        lib.openable = {1};
        frmMain w(lib);
        w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
        w.show();
        w.Load();
        int counter = 0;
        const int total = 100000, block = 1000;
        const double rssEmpty = rssMib();
        const double first = perLineMicros(w, block, counter);
        double rssFull = 0, rssHalf = 0;
        for (int done = block; done < total - block; done += block) {
            perLineMicros(w, block, counter);
            if (done + block == frmMain::kMonitorLines)
                rssFull = rssMib();
            if (done + block == total / 2)
                rssHalf = rssMib();
        }
        const double last = perLineMicros(w, block, counter);
        out[QStringLiteral("monitor_bound_lines")] = frmMain::kMonitorLines;
        out[QStringLiteral("rss_monitor_full_kib")] = (rssFull - rssEmpty) * 1024.0;
        out[QStringLiteral("rss_monitor_half_kib")] = (rssHalf - rssEmpty) * 1024.0;
        out[QStringLiteral("rss_monitor_past_bound_kib")] = (rssMib() - rssEmpty) * 1024.0;
        out[QStringLiteral("lines")] = total;
        out[QStringLiteral("first_block_us_per_line")] = first;
        out[QStringLiteral("last_block_us_per_line")] = last;
        out[QStringLiteral("last_to_first")] = last / first;
    }

    // The load as the tool does it, over the machine's own serial devices.
    // A private settings file keeps the user's remembered port untouched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    {
        QtSerialLib lib;
        frmMain w(lib);
        int boxes = 0;
        w.setMessageHandler([&boxes](const QString &, const QString &, QMessageBox::Icon) { ++boxes; });
        QElapsedTimer t;
        t.start();
        w.Load();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        out[QStringLiteral("load_ms")] = ms;
        out[QStringLiteral("ports_listed")] = w.findChild<QComboBox *>(QStringLiteral("ComboPort"))->count();
        out[QStringLiteral("boxes")] = boxes;
    }
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
