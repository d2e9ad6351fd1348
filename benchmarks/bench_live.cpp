// The live readings' cost over a long watch: the main window (offscreen) on
// QtSerialLib, its port open on the simulated module (temperatures
// drifting), the live window reading CH1 and CH2 every second. CPU time and
// wake-ups (context switches) of the whole process per minute, resident
// memory after the first minute and at the end, and the readings taken.
// Prints figures only, as one JSON document.
// Usage: bench_live [--minutes N] [--no-monitor]
//   --minutes N    how long (default 10)
//   --no-monitor   the monitor logs nothing (AllowMonitor off), to tell its
//                  share of the memory from the rest

#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "cComm.h"
#include "frmMain.h"
#include "frmTrend.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

struct Usage {
    double cpuMs = 0;
    long switches = 0;
};

Usage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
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

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int minutes = 10;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--minutes"));
    if (at > 0 && at + 1 < args.size())
        minutes = qMax(2, args[at + 1].toInt());
    if (qEnvironmentVariableIsEmpty("VK83_BUILD_DIR"))
        qputenv("VK83_BUILD_DIR",
                QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toLocal8Bit());
    SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("OnlyListed"), QStringLiteral("true"));

    SimProcess sim;
    if (!sim.start({QStringLiteral("--com"), QStringLiteral("1")})) {
        std::fprintf(stderr, "bench_live: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    QtSerialLib lib;
    frmMain w(lib);
    w.setMessageHandler([](const QString &text, const QString &, QMessageBox::Icon) {
        std::fprintf(stderr, "bench_live: message box \"%s\"\n", qPrintable(text));
    });
    w.show();
    auto *ports = w.findChild<QComboBox *>(QStringLiteral("ComboPort"));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
    w.cmdOpenPort_Click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::fprintf(stderr, "bench_live: COM1 did not open\n");
        return 1;
    }
    const bool monitor = !args.contains(QStringLiteral("--no-monitor"));
    w.AllowMonitor = monitor;
    frmTrend *live = w.ShowLiveWindow();
    live->live().setIntervalMs(1000);
    int readings = 0, answered = 0;
    QObject::connect(&live->live(), &cLiveRead::reading, [&](const cLiveRead::Reading &r) {
        ++readings;
        answered += r.ch[0].has && r.ch[1].has;
    });

    // The first minute fills caches and pools; the figures are of the rest.
    runFor(60000);
    const double rssFirst = rssMib();
    const Usage start = usage();
    QElapsedTimer span;
    span.start();
    QJsonArray rssEachMinute;
    for (int m = 1; m < minutes; ++m) {
        runFor(60000);
        rssEachMinute.append(rssMib());
    }
    const Usage end = usage();
    const double perMinute = 60000.0 / static_cast<double>(span.elapsed());
    const double cpuPerMin = (end.cpuMs - start.cpuMs) * perMinute;
    const QJsonObject out{
        {QStringLiteral("minutes"), minutes},
        {QStringLiteral("interval_ms"), live->live().intervalMs()},
        {QStringLiteral("monitor_on"), monitor},
        {QStringLiteral("readings"), readings},
        {QStringLiteral("answered"), answered},
        {QStringLiteral("cpu_ms_per_min"), cpuPerMin},
        {QStringLiteral("cpu_percent_of_core"), cpuPerMin / 600.0},
        {QStringLiteral("wakeups_per_s"), static_cast<double>(end.switches - start.switches) * perMinute / 60.0},
        {QStringLiteral("rss_after_first_min_mib"), rssFirst},
        {QStringLiteral("rss_end_mib"), rssEachMinute.isEmpty() ? rssFirst : rssEachMinute.last().toDouble()},
        {QStringLiteral("rss_growth_after_first_min_kib"),
         ((rssEachMinute.isEmpty() ? rssFirst : rssEachMinute.last().toDouble()) - rssFirst) * 1024.0},
        {QStringLiteral("rss_each_minute_mib"), rssEachMinute},
        {QStringLiteral("monitor_lines"), w.findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor"))->blockCount()},
    };
    w.cmdClosePort_Click();
    sim.stop();
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
