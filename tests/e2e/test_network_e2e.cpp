// The window on serial device servers: ser2net on 127.0.0.1 in front of the
// simulated module's pseudo-terminal, listed as COM3 (tcp://, raw) and COM4
// (rfc2217://), through the real window, network layer and timers.

#include "LiveWindow.h"
#include "NetPeer.h"
#include "NetSerialLib.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "ui_frmMain.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
const QString kPorts = QStringLiteral("Ports");
// The module's own pseudo-terminal is listed beyond the ports auto-find scans.
const QStringList kSimAt = {QStringLiteral("--com"), QStringLiteral("99"), QStringLiteral("--no-drift")};
} // namespace

class TestNetworkE2E : public QObject {
    Q_OBJECT

    SimProcess sim;
    Ser2Net server;

    void startModule(const QStringList &args = {})
    {
        server.stop();
        QVERIFY2(sim.start(kSimAt + args), qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM3"), server.rawAddress());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM4"), server.rfc2217Address());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable()));
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
    }
    void cleanup()
    {
        server.stop();
        sim.stop();
        TestEnv::resetSettings();
    }

    void readsThroughServer_data()
    {
        QTest::addColumn<int>("com");
        QTest::newRow("tcp://") << 3;
        QTest::newRow("rfc2217://") << 4;
    }
    void readsThroughServer()
    {
        QFETCH(int, com);
        startModule();
        LiveWindow lw;
        const int index = lw.ui()->ComboPort->findText(QStringLiteral("COM%1").arg(com));
        QVERIFY(index >= 0);
        QCOMPARE(lw.ui()->ComboPort->itemData(index, Qt::ToolTipRole).toString(),
                 com == 3 ? server.rawAddress() : server.rfc2217Address());
        QVERIFY(lw.open(com));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().contains(QStringLiteral("接收: \n00 03 02 00 FD")));
        QVERIFY(lw.boxes.isEmpty());
    }

    // The module answers only at 19200: through rfc2217:// the scan sets each
    // rate on the server and finds it, also over a link with 100 ms round
    // trip; through tcp:// the server's rate (9600) is the line's, and the
    // port is tried once. A server that sets 9600 whatever it is asked fails
    // every other rate's open: the module is found at the rate it runs.
    void autoFind_data()
    {
        QTest::addColumn<int>("com");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("found");
        QTest::addColumn<int>("attempts");
        QTest::newRow("rfc2217:// sets each rate")
            << 4 << QStringList{"--only-baud", "19200"} << "" << "完成检测: COM-4, 波特率 = 19200, 通讯正常" << 7;
        QTest::newRow("rfc2217:// over a slow link")
            << 4 << QStringList{"--only-baud", "19200"} << "slow" << "完成检测: COM-4, 波特率 = 19200, 通讯正常" << 7;
        QTest::newRow("rfc2217:// server that sets 9600 only")
            << 4 << QStringList{} << "liar" << "完成检测: COM-4, 波特率 = 9600, 通讯正常" << 6;
        QTest::newRow("tcp:// tried once")
            << 3 << QStringList{} << "" << "完成检测: COM-3, 波特率由服务器设定, 通讯正常" << 1;
    }
    void autoFind()
    {
        QFETCH(int, com);
        QFETCH(QStringList, simArgs);
        QFETCH(QString, via);
        QFETCH(QString, found);
        QFETCH(int, attempts);
        startModule(simArgs);
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM%1").arg(com == 3 ? 4 : 3), QString());
        NetPeer peer;
        if (!via.isEmpty()) {
            if (!NetPeer::available())
                QSKIP("python3 is not installed");
            if (via == QLatin1String("slow")) {
                QVERIFY2(peer.startDelay(server.rfc2217Port(), 50), qPrintable(peer.errorString()));
            } else {
                server.stop();
                QVERIFY2(peer.startRfc2217(sim.devicePath(), QStringLiteral("rate9600")),
                         qPrintable(peer.errorString()));
            }
            SettingsStore::SaveSetting(kPorts, QStringLiteral("COM4"),
                                       QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port()));
        }
        LiveWindow lw;
        lw.ui()->ComboPort->setCurrentIndex(-1);
        lw.w.Command1_Click();
        QTRY_VERIFY_WITH_TIMEOUT(lw.ui()->Command1->isEnabled(), 90000);
        const QStringList lines = lw.ui()->txtMonitor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QStringLiteral("通讯正常")), QStringList{found});
        QCOMPARE(lines.filter(QStringLiteral("开始检测: COM-%1").arg(com)).size(), attempts);
        if (com == 3)
            QVERIFY(lines.contains(
                QStringLiteral("开始检测: COM-3 (%1), 波特率由服务器设定, 只检测一次").arg(server.rawAddress())));
        QCOMPARE(lw.ui()->ComboPort->currentText(), QStringLiteral("COM%1").arg(com));

        lw.ui()->cmdOpenPort->click();
        QVERIFY(lw.w.oComm->PortOpen());
        QCOMPARE(lw.ui()->txtMonitor->toPlainText().contains(QStringLiteral("已按 19200 波特率打开 COM4")),
                 com == 4 && via != QLatin1String("liar"));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.boxes.isEmpty());
    }

    // The server goes away while the port is open, and comes back.
    void lostAndRestored_data()
    {
        QTest::addColumn<int>("com");
        QTest::newRow("tcp://") << 3;
        QTest::newRow("rfc2217://") << 4;
    }
    void lostAndRestored()
    {
        QFETCH(int, com);
        startModule();
        LiveWindow lw;
        QVERIFY(lw.open(com));
        const QString address = lw.lib.sio_devicePath(com);
        QElapsedTimer t;
        t.start();
        server.stop();
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 3000));
        const qint64 lostMs = t.elapsed();
        qInfo("server stopped to port closed: %lld ms", lostMs);
        QVERIFY2(lostMs < 1000, qPrintable(QString::number(lostMs)));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(
            QStringLiteral("串口已断开: COM%1 (%2)\n").arg(com).arg(address)));

        t.restart();
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        QVERIFY(QTest::qWaitFor([&] { return lw.w.oComm->PortOpen(); }, 5000));
        qInfo("server back to port reopened: %lld ms", qint64(t.elapsed()));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(
            QStringLiteral("串口已恢复: COM%1 (%2)\n").arg(com).arg(address)));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.boxes.isEmpty());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(Ser2Net::freePort()) << "连接被拒绝";
        QTest::newRow("no answer") << QString() << "连接超时: 3 秒内无应答";
        QTest::newRow("host name not found") << "rfc2217://no..such.host:4001" << "找不到主机";
    }
    void openFailures()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        SilentListener silent;
        QVERIFY(silent.isValid());
        if (address.isEmpty())
            address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM5"), address);
        LiveWindow lw;
        QCOMPARE(lw.ui()->ComboPort->findText(QStringLiteral("COM5")), 0); // listed without connecting
        QVERIFY(!lw.open(5));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM5 (%1): %2").arg(address, reason)});
        QVERIFY(lw.ui()->cmdOpenPort->isEnabled());
    }
};

QTEST_MAIN(TestNetworkE2E)
#include "test_network_e2e.moc"
