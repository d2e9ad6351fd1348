// Reply latency through the real stack: the main window (offscreen) with
// QtSerialLib, its port open on the simulated module over a pseudo-terminal.
// Measured from the module writing the last byte of its reply (vk83sim
// --timestamps, CLOCK_MONOTONIC taken right after the write to the terminal)
// to CH1's text changing from blank to the value, over repeated CH1 reads.
// Prints figures only; the design puts this at 400-450 ms (frame end after
// 100 ms of silence, polled every 50 ms, then the 300 ms settle timer).

#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "cComm.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <time.h>

namespace {

constexpr int kReads = 200;
constexpr int kReplyWaitMs = 3000;

qint64 monotonicMicros()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(rank);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

} // namespace

int main(int argc, char **argv)
{
    // Own settings file, no real serial devices, no display.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("VK83_BUILD_DIR"))
        qputenv("VK83_BUILD_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toLocal8Bit());
    SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("OnlyListed"), QStringLiteral("true"));

    SimProcess sim;
    if (!sim.start({QStringLiteral("--com"), QStringLiteral("1"), QStringLiteral("--no-drift"), QStringLiteral("--timestamps")})) {
        std::printf("bench_latency: %s\n", qPrintable(sim.errorString()));
        return 1;
    }

    QtSerialLib lib;
    frmMain w(lib);
    // A message box would block the run; say what it said instead.
    w.setMessageHandler([](const QString &text, const QString &caption, QMessageBox::Icon) {
        std::printf("bench_latency: message box \"%s\" (%s)\n", qPrintable(text), qPrintable(caption));
    });
    w.show();
    auto *ch1 = w.findChild<QLineEdit *>(QStringLiteral("CH1"));
    auto *read = w.findChild<QPushButton *>(QStringLiteral("Command8"));
    auto *ports = w.findChild<QComboBox *>(QStringLiteral("ComboPort"));
    if (!ch1 || !read || !ports) {
        std::printf("bench_latency: the window lacks CH1, Command8 or ComboPort\n");
        return 1;
    }
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
    w.cmdOpenPort_Click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::printf("bench_latency: COM1 (%s) did not open\n", qPrintable(sim.devicePath()));
        return 1;
    }

    qint64 updatedAt = 0;
    QObject::connect(ch1, &QLineEdit::textChanged, [&](const QString &text) {
        if (!text.trimmed().isEmpty())
            updatedAt = monotonicMicros();
    });

    std::vector<double> latencies;
    int missed = 0;
    QString lastText;
    for (int i = 0; i < kReads; ++i) {
        sim.takeLines(); // drop stale lines
        updatedAt = 0;
        read->click();
        QElapsedTimer waited;
        waited.start();
        // Sleeping between event rounds would delay the window's timers and
        // count in the figures; block in the event loop instead.
        while (updatedAt == 0 && waited.elapsed() < kReplyWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const QStringList sent = sim.takeLines(updatedAt ? 1000 : 0);
        if (updatedAt == 0 || sent.isEmpty()) {
            ++missed;
            if (latencies.empty() && missed >= 3) {
                std::printf("bench_latency: no CH1 update within %d ms after \"读取\" (%d tries, module %s); "
                            "are the window's request and reply handlers in place?\n",
                            kReplyWaitMs, missed, sent.isEmpty() ? "sent nothing" : "answered");
                return 1;
            }
            continue;
        }
        // "sent <us> <hex>": the last answer before the field changed.
        const qint64 sentAt = sent.last().section(QLatin1Char(' '), 1, 1).toLongLong();
        latencies.push_back(static_cast<double>(updatedAt - sentAt) / 1000.0);
        lastText = ch1->text();
    }
    w.cmdClosePort_Click();
    sim.stop();

    if (latencies.empty()) {
        std::printf("bench_latency: no reply measured\n");
        return 1;
    }
    double sum = 0;
    for (double v : latencies)
        sum += v;
    std::printf("bench_latency: reply latency, module's last reply byte -> CH1 updated (Command8, CH1 shows %s)\n",
                qPrintable(lastText));
    std::printf("  reads measured  %zu of %d (missed %d)\n", latencies.size(), kReads, missed);
    std::printf("  median          %.1f ms\n", percentile(latencies, 50));
    std::printf("  99th percentile %.1f ms\n", percentile(latencies, 99));
    std::printf("  min / mean / max %.1f / %.1f / %.1f ms\n", *std::min_element(latencies.begin(), latencies.end()),
                sum / static_cast<double>(latencies.size()), *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  designed        400-450 ms (100 ms frame silence at a 50 ms poll, then the 300 ms settle)\n");
    return 0;
}
