// Figures for ports that come and go, through the real serial layer on
// pseudo-terminals: the port list built again with 16 candidate devices, the
// time from a pulled plug to the closed panel and from the plug put back to
// the reopened port, and the CPU the watch of a lost device costs. Printed
// as one JSON document, not judged.
#include "Pty.h"
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "cComm.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// The window on the real serial layer, boxes swallowed.
struct Window {
    QtSerialLib lib;
    frmMain w{lib};
    Window()
    {
        w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
        w.Load();
    }
    QComboBox *list() { return w.findChild<QComboBox *>(QStringLiteral("ComboPort")); }
    QPushButton *button(const char *name) { return w.findChild<QPushButton *>(QString::fromLatin1(name)); }
    bool open(int com)
    {
        list()->setCurrentIndex(list()->findText(QStringLiteral("COM%1").arg(com)));
        w.cmdOpenPort_Click();
        return w.oComm->PortOpen();
    }
};

qint64 cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Waits on the event loop until pred() holds; the elapsed ms, or -1.
template <typename Pred> double waitMs(Pred pred, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// CPU share of one core over ms of the event loop running.
double cpuShare(int ms)
{
    const qint64 cpu0 = cpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return 100.0 * double(cpuMs() - cpu0) / double(wall.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private settings folder: the user's own ports and remembered port stay untouched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestEnv::prepare();
    TestEnv::resetSettings();
    QJsonObject out;

    {
        std::vector<std::unique_ptr<Pty>> ptys;
        for (int n = 1; n <= 16; ++n) {
            ptys.push_back(std::make_unique<Pty>());
            SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(n),
                                       ptys.back()->slavePath());
        }
        Window lw;
        std::vector<double> ms;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            t.start();
            lw.w.RebuildPortList(false);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        out[QStringLiteral("rebuild_devices")] = static_cast<int>(ptys.size());
        out[QStringLiteral("rebuild_listed")] = lw.list()->count();
        out[QStringLiteral("rebuilds")] = static_cast<int>(ms.size());
        out[QStringLiteral("rebuild_ms")] = median(ms);
        out[QStringLiteral("rebuild_max_ms")] = maxOf(ms);
    }

    TestEnv::resetSettings();
    {
        const QString link = config.filePath(QStringLiteral("ttyBench"));
        auto plugIn = [&](std::unique_ptr<Pty> &pty) {
            pty = std::make_unique<Pty>();
            QFile::remove(link);
            QFile::link(pty->slavePath(), link);
        };
        std::unique_ptr<Pty> pty;
        plugIn(pty);
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM1"), link);
        Window lw;
        if (!lw.open(1)) {
            std::fprintf(stderr, "bench_ports: COM1 did not open\n");
            return 1;
        }
        std::vector<double> closed, reopened;
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(100 + 37 * i); // spread the pulls over the poll and watch periods
            QElapsedTimer t;
            t.start();
            QFile::remove(link);
            pty->closeMaster();
            const double c = waitMs([&] { return lw.button("cmdOpenPort")->isEnabled(); }, 5000);
            if (c >= 0)
                closed.push_back(double(t.nsecsElapsed()) / 1e6);
            QTest::qWait(100 + 53 * i);
            t.restart();
            plugIn(pty);
            const double r = waitMs([&] { return lw.button("cmdClosePort")->isEnabled(); }, 5000);
            if (r >= 0)
                reopened.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        out[QStringLiteral("pulls")] = 10;
        out[QStringLiteral("closed_seen")] = static_cast<int>(closed.size());
        out[QStringLiteral("closed_ms")] = median(closed);
        out[QStringLiteral("closed_max_ms")] = maxOf(closed);
        out[QStringLiteral("reopened_seen")] = static_cast<int>(reopened.size());
        out[QStringLiteral("reopened_ms")] = median(reopened);
        out[QStringLiteral("reopened_max_ms")] = maxOf(reopened);

        // The watch's cost: a lost device that stays away, against the same
        // window with the port closed by "关闭" and nothing watched.
        QFile::remove(link);
        pty->closeMaster();
        waitMs([&] { return lw.button("cmdOpenPort")->isEnabled(); }, 5000);
        const int seconds = 10;
        const double watching = cpuShare(seconds * 1000);
        lw.w.cmdClosePort_Click();
        const double idle = cpuShare(seconds * 1000);
        out[QStringLiteral("cpu_seconds")] = seconds;
        out[QStringLiteral("watch_cpu_pct")] = watching;
        out[QStringLiteral("closed_cpu_pct")] = idle;
        QFile::remove(link);
    }
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
