// Reply latency through the real stack: the main window (offscreen) with
// QtSerialLib, its port open on the simulated module over a pseudo-terminal.
// Measured from the module writing the last byte of its reply (vk83sim
// --timestamps, CLOCK_MONOTONIC taken right after the write to the terminal)
// to CH1's text changing from blank to the value, over repeated CH1 reads.
// Prints figures only, as one JSON document; the design puts this at
// 400-450 ms (frame end after 100 ms of silence, polled every 50 ms, then the
// 300 ms settle timer). Beside it the wire time of the same exchange at the
// window's 9600 baud, 8N1, from the frames the monitor and the module show.

#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "cComm.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <time.h>

namespace {

constexpr int kReads = 200;
constexpr int kReplyWaitMs = 3000;
// The window's line: 9600 baud, a start bit, 8 data bits, no parity, one stop bit.
constexpr double kBaud = 9600;
constexpr double kBitsPerByte = 10;
// The silence a Modbus RTU slave keeps before it answers, in characters.
constexpr double kSlaveGapChars = 3.5;

double wireMs(double bytes)
{
    return bytes * kBitsPerByte / kBaud * 1000.0;
}

// Bytes of a frame written as space-separated hex after a prefix.
int hexBytes(const QString &hex)
{
    return hex.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

qint64 monotonicMicros()
{
    struct timespec ts{};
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
        qputenv("VK83_BUILD_DIR",
                QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toLocal8Bit());
    SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("OnlyListed"), QStringLiteral("true"));

    SimProcess sim;
    if (!sim.start({QStringLiteral("--com"), QStringLiteral("1"), QStringLiteral("--no-drift"),
                    QStringLiteral("--timestamps")})) {
        std::fprintf(stderr, "bench_latency: %s\n", qPrintable(sim.errorString()));
        return 1;
    }

    QtSerialLib lib;
    frmMain w(lib);
    // A message box would block the run; say what it said instead.
    w.setMessageHandler([](const QString &text, const QString &caption, QMessageBox::Icon) {
        std::fprintf(stderr, "bench_latency: message box \"%s\" (%s)\n", qPrintable(text), qPrintable(caption));
    });
    w.show();
    auto *ch1 = w.findChild<QLineEdit *>(QStringLiteral("CH1"));
    auto *read = w.findChild<QPushButton *>(QStringLiteral("Command8"));
    auto *ports = w.findChild<QComboBox *>(QStringLiteral("ComboPort"));
    if (!ch1 || !read || !ports) {
        std::fprintf(stderr, "bench_latency: the window lacks CH1, Command8 or ComboPort\n");
        return 1;
    }
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
    w.cmdOpenPort_Click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::fprintf(stderr, "bench_latency: COM1 (%s) did not open\n", qPrintable(sim.devicePath()));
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
    int replyBytes = 0;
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
                std::fprintf(stderr,
                             "bench_latency: no CH1 update within %d ms after \"读取\" (%d tries, module %s); "
                             "are the window's request and reply handlers in place?\n",
                             kReplyWaitMs, missed, sent.isEmpty() ? "sent nothing" : "answered");
                return 1;
            }
            continue;
        }
        // "sent <us> <hex>": the last answer before the field changed.
        const qint64 sentAt = sent.last().section(QLatin1Char(' '), 1, 1).toLongLong();
        replyBytes = hexBytes(sent.last().section(QLatin1Char(' '), 2));
        latencies.push_back(static_cast<double>(updatedAt - sentAt) / 1000.0);
        lastText = ch1->text();
    }
    w.cmdClosePort_Click();
    sim.stop();

    if (latencies.empty()) {
        std::fprintf(stderr, "bench_latency: no reply measured\n");
        return 1;
    }
    // The last request on the monitor: a "发送:" line, the frame's hex on the next.
    int requestBytes = 0;
    const QStringList monitor =
        w.findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor"))->toPlainText().split(QLatin1Char('\n'));
    for (qsizetype i = monitor.size() - 2; i >= 0 && requestBytes == 0; --i)
        if (monitor[i].startsWith(QStringLiteral("发送:")))
            requestBytes = hexBytes(monitor[i + 1]);
    double sum = 0;
    for (double v : latencies)
        sum += v;
    const double wire = wireMs(requestBytes + kSlaveGapChars + replyBytes);
    const QJsonObject out{
        {QStringLiteral("reads"), kReads},
        {QStringLiteral("reads_measured"), static_cast<int>(latencies.size())},
        {QStringLiteral("ch1_shows"), lastText},
        {QStringLiteral("median_ms"), percentile(latencies, 50)},
        {QStringLiteral("p99_ms"), percentile(latencies, 99)},
        {QStringLiteral("min_ms"), *std::min_element(latencies.begin(), latencies.end())},
        {QStringLiteral("mean_ms"), sum / static_cast<double>(latencies.size())},
        {QStringLiteral("max_ms"), *std::max_element(latencies.begin(), latencies.end())},
        {QStringLiteral("request_bytes"), requestBytes},
        {QStringLiteral("reply_bytes"), replyBytes},
        {QStringLiteral("wire_request_ms"), wireMs(requestBytes)},
        {QStringLiteral("wire_gap_ms"), wireMs(kSlaveGapChars)},
        {QStringLiteral("wire_reply_ms"), wireMs(replyBytes)},
        {QStringLiteral("wire_total_ms"), wire},
    };
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
