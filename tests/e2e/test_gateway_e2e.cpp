// The window on a Modbus TCP gateway: pymodbus's server on 127.0.0.1,
// holding the module's registers at unit 3, listed as COM5
// (modbus-tcp://127.0.0.1:PORT/3), through the real window, network layer
// and timers. The monitor shows the frames as a line would have carried
// them; the gateway's exceptions are said in the window's words; an answer
// under a wrong transaction id, or one that comes after its request was
// given up, is no answer.

#include "FrameCodec.h"
#include "LiveWindow.h"
#include "ModbusGateway.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "UiLanguage.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QtTest>

namespace {
const QString kPorts = QStringLiteral("Ports");
constexpr int kUnit = 3, kNoPathUnit = 9, kSilentUnit = 5;

// The monitor's lines of a frame sent and received, CRC appended.
QString sentLine(const QString &request)
{
    return QStringLiteral("发送: \n") + GetHEXString(BuildFrame(request)) + QLatin1Char('\n');
}
QString recvLine(const QString &reply)
{
    return QStringLiteral("接收: \n") + GetHEXString(BuildFrame(reply)) + QLatin1Char('\n');
}

} // namespace

class TestGatewayE2E : public QObject {
    Q_OBJECT

    ModbusGateway gateway;

    void startGateway(const QString &misbehave = QString(), int entryUnit = kUnit)
    {
        QVERIFY2(gateway.start(kUnit, kNoPathUnit, misbehave), qPrintable(gateway.errorString()));
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM5"), gateway.address(entryUnit));
    }

private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        if (!ModbusGateway::available())
            QSKIP("Debian's python3 has no pymodbus (scripts/deps.sh python3-pymodbus python3-serial-asyncio)");
    }
    void init() { TestEnv::resetSettings(); }
    void cleanup()
    {
        gateway.stop();
        UiLanguage::apply(QString());
        TestEnv::resetSettings();
    }

    // Reads and a write with its read-back at unit 3: the requests as the
    // window addresses them, the answers as RTU frames with their CRC. The
    // module's first answer is followed by the read of its number, through
    // the gateway as any request.
    void readsAndWrites()
    {
        startGateway();
        LiveWindow lw;
        const int index = lw.ui()->ComboPort->findText(QStringLiteral("COM5"));
        QVERIFY(index >= 0);
        QCOMPARE(lw.ui()->ComboPort->itemData(index, Qt::ToolTipRole).toString(), gateway.address(kUnit));
        QVERIFY(lw.open(5));
        lw.mark();
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        const QString first = lw.monitorSinceMark();
        const QString head = sentLine(QStringLiteral("00 03 00 28 00 01")) + recvLine(QStringLiteral("00 03 02 00 FD"));
        QVERIFY2(first.startsWith(head + sentLine(QStringLiteral("00 03 00 21 00 01"))), qPrintable(first));
        QVERIFY(lw.press(QStringLiteral("Command12")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QCOMPARE(lw.shown(QStringLiteral("CH2")), QStringLiteral("24.8"));

        QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QStringLiteral("B")));
        lw.mark();
        QVERIFY2(lw.press(QStringLiteral("Command26")), "the write was not acknowledged");
        QCOMPARE(lw.monitorSinceMark(),
                 sentLine(QStringLiteral("00 06 00 07 00 16")) + recvLine(QStringLiteral("00 06 00 07 00 16")));
        QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QString()));
        QVERIFY(lw.press(QStringLiteral("Command27")));
        QCOMPARE(lw.shown(QStringLiteral("sensor_type")), QStringLiteral("B"));
        QVERIFY2(lw.boxes.isEmpty(), qPrintable(lw.boxes.join(QLatin1Char('|'))));
    }

    // The gateway answers for a station it cannot reach: 0x0A where it has
    // no path, 0x0B where the station did not answer. The frame, then the
    // request named with what the answer means; no field is filled; the
    // live readings carry the same words.
    void gatewayExceptions_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("said");
        QTest::newRow("0x0A") << kNoPathUnit << "" << "00 83 0A" << "CH1 读取" << "网关: 无通往站点的路径";
        QTest::newRow("0x0B") << kSilentUnit << "" << "00 83 0B" << "CH1 读取" << "网关: 站点无应答";
        QTest::newRow("0x0B, English") << kSilentUnit << "en" << "00 83 0B" << "read CH1"
                                       << "Gateway: the station did not answer";
    }
    void gatewayExceptions()
    {
        QFETCH(int, unit);
        QFETCH(QString, language);
        QFETCH(QString, reply);
        QFETCH(QString, request);
        QFETCH(QString, said);
        startGateway(QString(), unit);
        if (!language.isEmpty())
            QVERIFY(UiLanguage::apply(language));
        LiveWindow lw;
        QVERIFY(lw.open(5));
        QVERIFY(lw.setInput(QStringLiteral("CH1"), QStringLiteral("7")));
        lw.mark();
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")).trimmed(), QString());
        const QString tail = GetHEXString(BuildFrame(reply)) + QLatin1Char('\n') + request + QStringLiteral(": ") +
                             said + QLatin1Char('\n');
        QVERIFY2(lw.monitorSinceMark().endsWith(tail), qPrintable(lw.monitorSinceMark()));

        frmTrend *trend = lw.w.ShowLiveWindow();
        QVERIFY(QTest::qWaitFor([&] { return trend->series().size() >= 1; }, 5000));
        QVERIFY2(trend->ChannelText(0).contains(said), qPrintable(trend->ChannelText(0)));
        trend->close();
    }

    // An answer under another transaction id is none: nothing is filled,
    // nothing is shown as received, and the request is said unanswered.
    void wrongTransaction()
    {
        startGateway(QStringLiteral("wrong-tid"));
        LiveWindow lw;
        QVERIFY(lw.open(5));
        lw.mark();
        lw.click(QStringLiteral("Command8"));
        QTest::qWait(1500);
        QCOMPARE(lw.shown(QStringLiteral("CH1")).trimmed(), QString());
        QCOMPARE(lw.monitorSinceMark(),
                 sentLine(QStringLiteral("00 03 00 28 00 01")) + QStringLiteral("CH1 读取: 无应答\n"));
    }

    // The first answer comes 1.5 s late, after the window gave its request
    // up and asked for CH2: that answer has CH2's shape (one register) but
    // is CH1's, and is passed over; CH2's own answer fills CH2.
    void lateAnswerIsNotTheNext()
    {
        startGateway(QStringLiteral("late-once"));
        LiveWindow lw;
        QVERIFY(lw.open(5));
        lw.mark();
        lw.click(QStringLiteral("Command8"));
        QTest::qWait(1200);
        QVERIFY(lw.press(QStringLiteral("Command9"), 5000));
        QCOMPARE(lw.shown(QStringLiteral("CH2")), QStringLiteral("24.8"));
        QCOMPARE(lw.shown(QStringLiteral("CH1")).trimmed(), QString());
        QVERIFY2(!lw.monitorSinceMark().contains(recvLine(QStringLiteral("00 03 02 00 FD"))),
                 qPrintable(lw.monitorSinceMark()));
    }

    // Auto-find asks a gateway's entry once: its line's rate is its own.
    void autoFindAsksOnce()
    {
        startGateway();
        LiveWindow lw;
        lw.ui()->ComboPort->setCurrentIndex(-1);
        lw.w.Command1_Click();
        QTRY_VERIFY_WITH_TIMEOUT(lw.ui()->Command1->isEnabled(), 90000);
        const QStringList lines = lw.ui()->txtMonitor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QStringLiteral("开始检测: COM-5")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("通讯正常")),
                 QStringList{QStringLiteral("完成检测: COM-5, 波特率由服务器设定, 通讯正常")});
        QCOMPARE(lw.ui()->ComboPort->currentText(), QStringLiteral("COM5"));
    }

    // A gateway that is away, refuses or has no name: the open says so in
    // the words of any network port. One that stops while open is a lost
    // port, and comes back.
    void openFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << QStringLiteral("modbus-tcp://127.0.0.1:%1/3").arg(Ser2Net::freePort())
                                 << "连接被拒绝";
        QTest::newRow("no answer") << QString() << "连接超时: 3 秒内无应答";
        QTest::newRow("host name not found") << "modbus-tcp://no..such.host/3" << "找不到主机";
    }
    void openFailures()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        SilentListener silent;
        QVERIFY(silent.isValid());
        if (address.isEmpty())
            address = QStringLiteral("modbus-tcp://127.0.0.1:%1/3").arg(silent.port());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM5"), address);
        LiveWindow lw;
        QCOMPARE(lw.ui()->ComboPort->findText(QStringLiteral("COM5")), 0); // listed without connecting
        QVERIFY(!lw.open(5));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM5 (%1): %2").arg(address, reason)});
    }
    void lostAndRestored()
    {
        startGateway();
        LiveWindow lw;
        QVERIFY(lw.open(5));
        gateway.stop();
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 3000));
        const QString lost = QStringLiteral("串口已断开: COM5 (%1)\n").arg(gateway.address(kUnit));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(lost));
        startGateway();
        QVERIFY(QTest::qWaitFor([&] { return lw.w.oComm->PortOpen(); }, 8000));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
    }
};

QTEST_MAIN(TestGatewayE2E)
#include "test_gateway_e2e.moc"
