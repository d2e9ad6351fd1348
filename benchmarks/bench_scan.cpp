// Duration of a full auto-find scan through the real stack (the main window
// offscreen, QtSerialLib, real timers), against the schedule that the
// scanner's own waits give: 300 ms before the first attempt, each attempt's
// probe wait (0 for a port or rate that does not open), 10 ms after every
// attempt, and for an answered attempt its probe wait plus the 300 ms settle.
// The frame-end delay of the serial port object (up to 150 ms after the last
// byte) is not in the schedule, so an answered scan runs somewhat over it.
// Prints figures only.
//
// Scenarios: no port at all; COM3 a pseudo-terminal with nothing on it; the
// simulated module on COM3 answering at 19200 only.

#include "Pty.h"
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "frmMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr int kScanLimitMs = 60000;
constexpr int kProbeBytes = 8;

struct Attempt {
    qint32 port;
    qint32 rate;
    bool ok = false;
};

struct ScanResult {
    double measuredMs = 0;
    double scheduleMs = 0;
    int attempts = 0;
    int answered = 0;
    bool finished = false;
};

// One scan from the auto-find button to the button being enabled again.
// openPort: the one port number that opens (0: none).
ScanResult scanOnce(int openPort)
{
    ScanResult r;
    QtSerialLib lib;
    frmMain w(lib);
    w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
    w.Load();
    auto *button = w.findChild<QPushButton *>(QStringLiteral("Command1"));
    if (!button)
        return r;

    std::vector<Attempt> attempts;
    QElapsedTimer clock;
    clock.start();
    w.Command1_Click();
    QObject::connect(w.oAC.get(), &cAutoComm::StartDetect,
                     [&](qint32 port, qint32 rate) { attempts.push_back({port, rate}); });
    QObject::connect(w.oAC.get(), &cAutoComm::EndDetect, [&](qint32, qint32, bool ok) {
        if (ok && !attempts.empty())
            attempts.back().ok = true;
    });
    while (!button->isEnabled() && clock.elapsed() < kScanLimitMs)
        QTest::qWait(1);
    r.measuredMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    r.finished = button->isEnabled();

    double schedule = cAutoComm::kStartMs;
    for (const Attempt &a : attempts) {
        const bool opens = a.port == openPort && a.rate != 56000;
        double wait = opens ? cAutoComm::ProbeWaitMs(kProbeBytes, a.rate) : 0;
        if (a.ok) {
            wait += cAutoComm::kStartMs;
            ++r.answered;
        }
        schedule += wait + cAutoComm::kGapMs;
    }
    // The scan ends on the tick after the last attempt when the ports run out,
    // and on the answered attempt's own tick otherwise.
    if (r.answered)
        schedule -= cAutoComm::kGapMs;
    r.scheduleMs = schedule;
    r.attempts = static_cast<int>(attempts.size());
    return r;
}

void report(const char *name, const std::vector<ScanResult> &runs)
{
    std::printf("  %-38s", name);
    if (runs.empty() || !runs.front().finished) {
        std::printf(" did not finish within %d ms\n", kScanLimitMs);
        return;
    }
    std::vector<double> measured;
    for (const ScanResult &r : runs)
        measured.push_back(r.measuredMs);
    std::sort(measured.begin(), measured.end());
    const ScanResult &first = runs.front();
    const double median = measured[measured.size() / 2];
    std::printf(" attempts %2d  answered %d  schedule %7.0f ms  measured median %7.1f ms (min %.1f, max %.1f)  ratio %.3f\n",
                first.attempts, first.answered, first.scheduleMs, median, measured.front(), measured.back(),
                median / first.scheduleMs);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("VK83_BUILD_DIR"))
        qputenv("VK83_BUILD_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toLocal8Bit());
    const QString ports = QStringLiteral("Ports");
    SettingsStore::SaveSetting(ports, QStringLiteral("OnlyListed"), QStringLiteral("true"));

    std::printf("bench_scan: full auto-find scan, measured against the scanner's schedule (%d runs each)\n", kRuns);

    std::vector<ScanResult> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(scanOnce(0));
    report("no port at all", runs);

    {
        Pty line;
        if (!line.isValid()) {
            std::printf("  port without module: no pseudo-terminal\n");
        } else {
            SettingsStore::SaveSetting(ports, QStringLiteral("COM3"), line.slavePath());
            runs.clear();
            for (int i = 0; i < kRuns; ++i)
                runs.push_back(scanOnce(3));
            report("COM3 open, no module", runs);
            SettingsStore::DeleteSetting(ports, QStringLiteral("COM3"));
        }
    }

    SimProcess sim;
    if (!sim.start({QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--only-baud"), QStringLiteral("19200")})) {
        std::printf("  module on COM3 at 19200: %s\n", qPrintable(sim.errorString()));
        return 0;
    }
    runs.clear();
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(scanOnce(3));
    report("module on COM3 at 19200", runs);
    sim.stop();
    return 0;
}
