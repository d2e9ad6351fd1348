// Figures for modules behind serial device servers, on 127.0.0.1: ser2net in
// front of the simulated module's pseudo-terminal. A CH1 read through the
// window (button to field filled) and through vk83ctl (`read ch1`, process
// start to exit), on the pseudo-terminal directly and through tcp://,
// rfc2217:// and modbus-tcp:// (vk83sim's own Modbus TCP face: for the window
// also from the gateway's last answer byte to the field, through a relay
// that notes when it passed that byte on); and the port list built again with
// 16 serial devices and 4 network entries, two of which cannot be reached.
// One JSON document on stdout; nothing is judged.
#include "CombinedSerialLib.h"
#include "Pty.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "cComm.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kPorts = QStringLiteral("Ports");

struct Window {
    CombinedSerialLib lib;
    frmMain w{lib};
    Window()
    {
        w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
        w.Load();
    }
    QComboBox *list() { return w.findChild<QComboBox *>(QStringLiteral("ComboPort")); }
    bool open(int com)
    {
        list()->setCurrentIndex(list()->findText(QStringLiteral("COM%1").arg(com)));
        w.cmdOpenPort_Click();
        return w.oComm->PortOpen();
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Between the window and a gateway: notes when it handed the window the
// last byte of an answer.
class Relay : public QObject {
public:
    explicit Relay(quint16 upstream) : m_upstream(upstream)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *down = m_server.nextPendingConnection();
            auto *up = new QTcpSocket(this);
            for (QTcpSocket *s : {down, up})
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            up->connectToHost(QHostAddress::LocalHost, m_upstream);
            up->waitForConnected(3000);
            connect(down, &QTcpSocket::readyRead, up, [down, up] { up->write(down->readAll()); });
            connect(up, &QTcpSocket::readyRead, down, [this, down, up] {
                down->write(up->readAll());
                down->flush();
                lastByte.start();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QElapsedTimer lastByte;

private:
    quint16 m_upstream;
    QTcpServer m_server;
};

// CH1 read in the window through the relay: the answer's last byte to the
// field filled, in ms.
std::vector<double> windowReadsAfterLastByte(int com, Relay &relay, int runs)
{
    Window lw;
    std::vector<double> ms;
    if (!lw.open(com))
        return ms;
    auto *ch1 = lw.w.findChild<QLineEdit *>(QStringLiteral("CH1"));
    auto *button = lw.w.findChild<QPushButton *>(QStringLiteral("Command8"));
    double filled = -1;
    QObject::connect(ch1, &QLineEdit::textChanged, &lw.w, [&](const QString &t) {
        if (!t.trimmed().isEmpty() && relay.lastByte.isValid())
            filled = double(relay.lastByte.nsecsElapsed()) / 1e6;
    });
    for (int i = 0; i < runs; ++i) {
        QTest::qWait(50);
        ch1->clear();
        filled = -1;
        relay.lastByte.invalidate();
        button->click();
        if (QTest::qWaitFor([&] { return filled >= 0; }, 5000))
            ms.push_back(filled);
    }
    lw.w.cmdClosePort_Click();
    return ms;
}

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

// CH1 read in the window: the button pressed to the field filled, in ms.
std::vector<double> windowReads(int com, int runs)
{
    Window lw;
    std::vector<double> ms;
    if (!lw.open(com))
        return ms;
    auto *ch1 = lw.w.findChild<QLineEdit *>(QStringLiteral("CH1"));
    auto *button = lw.w.findChild<QPushButton *>(QStringLiteral("Command8"));
    for (int i = 0; i < runs; ++i) {
        QTest::qWait(50);
        ch1->clear();
        QElapsedTimer t;
        t.start();
        button->click();
        if (QTest::qWaitFor([&] { return !ch1->text().trimmed().isEmpty(); }, 5000))
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    lw.w.cmdClosePort_Click();
    return ms;
}

// vk83ctl read ch1, start to exit, in ms.
std::vector<double> ctlReads(const QString &port, int runs)
{
    const QString ctl = qEnvironmentVariable("VK83_BUILD_DIR") + QStringLiteral("/vk83ctl");
    std::vector<double> ms;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(ctl, {QStringLiteral("-p"), port, QStringLiteral("read"), QStringLiteral("ch1")});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_network: vk83ctl -p %s read ch1 failed: %s\n", qPrintable(port),
                         p.readAllStandardError().constData());
            continue;
        }
        if (i > 0) // the first warms the file cache
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("VK83_BUILD_DIR"))
        qputenv("VK83_BUILD_DIR", QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath().toLocal8Bit() + "/..");
    QApplication app(argc, argv);
    TestEnv::prepare();
    TestEnv::resetSettings();
    if (!Ser2Net::available()) {
        std::fprintf(stderr, "bench_network: %s is not installed\n", qPrintable(Ser2Net::executable()));
        return 1;
    }

    QJsonObject out;
    const quint16 gateway = Ser2Net::freePort();
    SimProcess sim;
    Ser2Net server;
    if (!sim.start({QStringLiteral("--com"), QStringLiteral("99"), QStringLiteral("--no-drift"),
                    QStringLiteral("--modbus-tcp"), QString::number(gateway)})) {
        std::fprintf(stderr, "bench_network: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    if (!server.start(sim.devicePath())) {
        std::fprintf(stderr, "bench_network: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    SettingsStore::SaveSetting(kPorts, QStringLiteral("COM3"), server.rawAddress());
    SettingsStore::SaveSetting(kPorts, QStringLiteral("COM4"), server.rfc2217Address());
    const QString gatewayAt = QStringLiteral("modbus-tcp://127.0.0.1:%1");
    SettingsStore::SaveSetting(kPorts, QStringLiteral("COM5"), gatewayAt.arg(gateway));
    Relay relay(gateway);
    SettingsStore::SaveSetting(kPorts, QStringLiteral("COM6"), gatewayAt.arg(relay.port()));

    const int runs = 15;
    const double winPty = median(windowReads(99, runs));
    const double winRaw = median(windowReads(3, runs));
    const double winRfc = median(windowReads(4, runs));
    out[QStringLiteral("window_pty_ms")] = winPty;
    out[QStringLiteral("window_tcp_ms")] = winRaw;
    out[QStringLiteral("window_rfc2217_ms")] = winRfc;
    out[QStringLiteral("window_tcp_extra_ms")] = winRaw - winPty;
    out[QStringLiteral("window_rfc2217_extra_ms")] = winRfc - winPty;
    const double winMbtcp = median(windowReads(5, runs));
    out[QStringLiteral("window_modbus_tcp_ms")] = winMbtcp;
    out[QStringLiteral("window_modbus_tcp_extra_ms")] = winMbtcp - winPty;
    out[QStringLiteral("window_modbus_tcp_last_byte_ms")] = median(windowReadsAfterLastByte(6, relay, runs));

    const double ctlPty = median(ctlReads(sim.devicePath(), runs));
    const double ctlRaw = median(ctlReads(server.rawAddress(), runs));
    const double ctlRfc = median(ctlReads(server.rfc2217Address(), runs));
    const double ctlMbtcp = median(ctlReads(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gateway), runs));
    out[QStringLiteral("ctl_pty_ms")] = ctlPty;
    out[QStringLiteral("ctl_tcp_ms")] = ctlRaw;
    out[QStringLiteral("ctl_rfc2217_ms")] = ctlRfc;
    out[QStringLiteral("ctl_modbus_tcp_ms")] = ctlMbtcp;
    out[QStringLiteral("ctl_tcp_extra_ms")] = ctlRaw - ctlPty;
    out[QStringLiteral("ctl_rfc2217_extra_ms")] = ctlRfc - ctlPty;
    out[QStringLiteral("reads")] = runs;

    // 16 serial devices and 4 network entries: two reachable, one refused,
    // one that never answers.
    TestEnv::resetSettings();
    {
        std::vector<std::unique_ptr<Pty>> ptys;
        for (int n = 1; n <= 16; ++n) {
            ptys.push_back(std::make_unique<Pty>());
            SettingsStore::SaveSetting(kPorts, QStringLiteral("COM%1").arg(n), ptys.back()->slavePath());
        }
        // The same 16 alone first: what the network entries add is the difference.
        auto rebuilds = [](Window &lw) {
            std::vector<double> ms;
            for (int i = 0; i < 30; ++i) {
                QElapsedTimer t;
                t.start();
                lw.w.RebuildPortList(false);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            return ms;
        };
        {
            Window serialOnly;
            out[QStringLiteral("rebuild_serial_only_ms")] = median(rebuilds(serialOnly));
        }
        SilentListener silent;
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM17"), server.rawAddress());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM18"), server.rfc2217Address());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM19"),
                                   QStringLiteral("tcp://127.0.0.1:%1").arg(Ser2Net::freePort()));
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM20"),
                                   QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port()));
        Window lw;
        const std::vector<double> ms = rebuilds(lw);
        out[QStringLiteral("rebuild_serial")] = 16;
        out[QStringLiteral("rebuild_network")] = 4;
        out[QStringLiteral("rebuild_listed")] = lw.list()->count();
        out[QStringLiteral("rebuild_ms")] = median(ms);
        out[QStringLiteral("rebuild_max_ms")] = maxOf(ms);
    }
    server.stop();
    sim.stop();
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
