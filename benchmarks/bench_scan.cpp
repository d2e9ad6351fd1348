// Duration of a full auto-find scan through the real stack (the main window
// offscreen, QtSerialLib, real timers), against the schedule that the
// scanner's own waits give: 300 ms before the first attempt, each attempt's
// probe wait (0 for a port or rate that does not open), 10 ms after every
// attempt, and for an answered attempt its probe wait plus the 300 ms settle.
// The frame-end delay of the serial port object (up to 150 ms after the last
// byte) is not in the schedule, so an answered scan runs somewhat over it.
// Prints figures only, as one JSON document: one object per scenario.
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
#include <QJsonDocument>
#include <QJsonObject>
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

// The scenario's figures; "finished": false when a scan ran out of time.
QJsonObject report(const std::vector<ScanResult> &runs)
{
    QJsonObject o{{QStringLiteral("scans"), static_cast<int>(runs.size())}};
    for (const ScanResult &r : runs)
        if (!r.finished) {
            o[QStringLiteral("finished")] = false;
            return o;
        }
    std::vector<double> measured;
    for (const ScanResult &r : runs)
        measured.push_back(r.measuredMs);
    std::sort(measured.begin(), measured.end());
    const ScanResult &first = runs.front();
    const double median = measured[measured.size() / 2];
    o[QStringLiteral("finished")] = true;
    o[QStringLiteral("attempts")] = first.attempts;
    o[QStringLiteral("answered")] = first.answered;
    o[QStringLiteral("schedule_ms")] = first.scheduleMs;
    o[QStringLiteral("measured_ms")] = median;
    o[QStringLiteral("min_ms")] = measured.front();
    o[QStringLiteral("max_ms")] = measured.back();
    o[QStringLiteral("ratio")] = median / first.scheduleMs;
    return o;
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
        qputenv("VK83_BUILD_DIR",
                QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toLocal8Bit());
    const QString ports = QStringLiteral("Ports");
    SettingsStore::SaveSetting(ports, QStringLiteral("OnlyListed"), QStringLiteral("true"));

    QJsonObject out;
    std::vector<ScanResult> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(scanOnce(0));
    out[QStringLiteral("no_port")] = report(runs);

    {
        Pty line;
        if (!line.isValid()) {
            std::fprintf(stderr, "bench_scan: port without module: no pseudo-terminal\n");
        } else {
            SettingsStore::SaveSetting(ports, QStringLiteral("COM3"), line.slavePath());
            runs.clear();
            for (int i = 0; i < kRuns; ++i)
                runs.push_back(scanOnce(3));
            out[QStringLiteral("no_module")] = report(runs);
            SettingsStore::DeleteSetting(ports, QStringLiteral("COM3"));
        }
    }

    SimProcess sim;
    if (sim.start(
            {QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--only-baud"), QStringLiteral("19200")})) {
        runs.clear();
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(scanOnce(3));
        out[QStringLiteral("module_19200")] = report(runs);
        sim.stop();
    } else {
        std::fprintf(stderr, "bench_scan: module on COM3 at 19200: %s\n", qPrintable(sim.errorString()));
    }
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
