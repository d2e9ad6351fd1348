// The window on the Win32 serial layer against the simulated module, which
// e2e.sh serves on a pseudo-terminal mapped into the Wine prefix as COMn:
// the list, a read and a write, a port held by another program, and the plug
// pulled and put back. The test cannot signal the Linux simulator itself; it
// asks e2e.sh through a request file and waits until the file is taken. The
// serial library itself on that port: its news, and its writes on a second
// port whose line takes no bytes.
#include "BaudTable.h"
#include "CommWaits.h"
#include "FrameCodec.h"
#include "LineMode.h"
#include "LiveWindow.h"
#include "TestEnv.h"
#include "Win32SerialLib.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

class TestWin32E2e : public QObject {
    Q_OBJECT

    int com = 0;
    int stalledCom = 0;
    QString syncDir;
    QString ctl;

    QStringList listed(LiveWindow &lw)
    {
        lw.w.RebuildPortList();
        QStringList out;
        for (int i = 0; i < lw.ui()->ComboPort->count(); ++i)
            out << lw.ui()->ComboPort->itemText(i);
        return out;
    }

    // "pull" or "insert": e2e.sh signals the simulator and removes the file.
    bool askDriver(const QString &what)
    {
        const QString path = syncDir + QStringLiteral("/request");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(what.toLatin1());
        f.close();
        return QTest::qWaitFor([&] { return !QFile::exists(path); }, 10000);
    }

private slots:
    void initTestCase()
    {
        com = qEnvironmentVariableIntValue("VK83_E2E_COM");
        stalledCom = qEnvironmentVariableIntValue("VK83_E2E_STALLED_COM");
        syncDir = qEnvironmentVariable("VK83_E2E_SYNC");
        ctl = qEnvironmentVariable("VK83_E2E_CTL");
        QVERIFY2(com > 0 && stalledCom > 0 && !syncDir.isEmpty() && !ctl.isEmpty(),
                 "started by tests/windows/e2e.sh, which serves the module on a COM port");
        TestEnv::prepare();
    }
    void init()
    {
        TestEnv::resetSettings();
        // The system's own numbering, as on a technician's PC.
        SettingsStore::DeleteSetting("Ports", "OnlyListed");
    }

    void listsOpensReadsAndWrites()
    {
        LiveWindow lw;
        const QString name = QStringLiteral("COM%1").arg(com);
        // The prefix may map the machine's own serial ports too.
        QVERIFY2(listed(lw).contains(name), qPrintable(listed(lw).join(QLatin1Char(' '))));
        // vk83ctl lists the same ports.
        QProcess ports;
        ports.start(ctl, {QStringLiteral("ports")});
        QVERIFY(ports.waitForFinished(60000));
        QStringList ctlNames;
        for (const QString &line :
             QString::fromUtf8(ports.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ctlNames << line.section(QLatin1Char(' '), 0, 0).trimmed();
        QCOMPARE(ctlNames, listed(lw));
        QVERIFY(lw.open(com));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.setInputs({QStringLiteral("just1=-0.25")}));
        QVERIFY(lw.press(QStringLiteral("Command3")));
        QVERIFY(lw.setInputs({QStringLiteral("just1=")}));
        QVERIFY(lw.press(QStringLiteral("Command2")));
        QCOMPARE(lw.shown(QStringLiteral("just1")), QStringLiteral("-0.2"));
        QVERIFY(lw.boxes.isEmpty());
        lw.ui()->cmdClosePort->click();
        // The window remembers the port in %APPDATA%\vk83tool.ini.
        QVERIFY2(SettingsStore::filePath().endsWith(QStringLiteral("/AppData/Roaming/vk83tool.ini")),
                 qPrintable(SettingsStore::filePath()));
        QCOMPARE(SettingsStore::GetSetting("Config", "ComPort"), QString::number(com));
    }

    // Two "读取" on the serial line, the second within the first's settle:
    // each field shows its own register's value or nothing, at every moment.
    void twoButtonsTakeTurns_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("apartMs");
        QTest::newRow("CH2 then 模块温度, 150 ms") << "CH2" << "NtcTemp" << 150;
        QTest::newRow("模块温度 then CH2, at once") << "NtcTemp" << "CH2" << 0;
        QTest::newRow("CH2 then 模块温度, 450 ms") << "CH2" << "NtcTemp" << 450;
    }
    void twoButtonsTakeTurns()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, apartMs);
        // Neither depends on an offset an earlier test may have written.
        const QMap<QString, QString> value = {{QStringLiteral("CH2"), QStringLiteral("24.8")},
                                              {QStringLiteral("NtcTemp"), QStringLiteral("29.1")}};
        const QMap<QString, QString> button = {{QStringLiteral("CH2"), QStringLiteral("Command9")},
                                               {QStringLiteral("NtcTemp"), QStringLiteral("Command25")}};
        LiveWindow lw;
        QVERIFY(lw.open(com));
        const QStringList wrong = lw.twoReadsWatched(button, value, first, second, apartMs, 800);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
        QCOMPARE(lw.shown(first), value[first]);
        QCOMPARE(lw.shown(second), value[second]);
        QVERIFY(lw.boxes.isEmpty());
        lw.ui()->cmdClosePort->click();
    }

    // The live readings on the module's COM port: the module's values at
    // the interval, and a button's reply still in its own field.
    void liveReadings()
    {
        LiveWindow lw;
        QVERIFY(lw.open(com));
        // CH1 as the window reads it (an earlier test may have set an offset).
        QVERIFY(lw.press(QStringLiteral("Command8")));
        const double ch1 = lw.shown(QStringLiteral("CH1")).toDouble();
        QVERIFY(ch1 != 0);
        frmTrend *t = lw.w.ShowLiveWindow();
        t->live().setIntervalMs(500);
        QVector<cLiveRead::Reading> readings;
        QObject guard;
        QObject::connect(&t->live(), &cLiveRead::reading, &guard, [&](const cLiveRead::Reading &r) { readings << r; });
        QVERIFY(QTest::qWaitFor([&] { return readings.size() >= 4; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return t->live().awaiting(); }, 3000));
        QVERIFY(lw.press(QStringLiteral("Command25"), 5000));
        QCOMPARE(lw.shown(QStringLiteral("NtcTemp")), QStringLiteral("29.1"));
        const int n = readings.size();
        QVERIFY(QTest::qWaitFor([&] { return readings.size() >= n + 2; }, 5000));
        for (const cLiveRead::Reading &r : readings) {
            QVERIFY(r.ch[0].has && r.ch[1].has);
            QCOMPARE(r.ch[0].value, ch1);
            QCOMPARE(r.ch[1].value, 24.8);
        }
        QVERIFY(t->ChannelText(0).contains(QString::number(ch1, 'f', 1)));
        QVERIFY(lw.boxes.isEmpty());
        t->close();
        lw.ui()->cmdClosePort->click();
    }

    // Wine ends every wait for a pseudo-terminal's events by itself (its
    // wait looks at the modem lines, which a pseudo-terminal has none of):
    // the library finds that out, says the port cannot tell, and the module's
    // answer is read by polling as before, with nothing told meanwhile.
    void portNewsOnThePseudoTerminal()
    {
        // Wine's own waits, for the figures.
        const CommWaits waits = tryCommWaits(com, 20);
        QVERIFY(waits.opened);
        const QVector<double> &ms = waits.endedByThemselvesMs;
        qInfo("FIGURE: Wine on COM%d (a pseudo-terminal): %d of %d waits for EV_RXCHAR|EV_ERR ended by themselves "
              "(ERROR_OPERATION_ABORTED, no byte sent), after %.1f to %.1f ms, median %.1f ms",
              com, int(ms.size()), waits.tried, ms.isEmpty() ? 0.0 : ms.first(), ms.isEmpty() ? 0.0 : ms.last(),
              ms.isEmpty() ? 0.0 : ms[ms.size() / 2]);

        Win32SerialLib lib;
        lib.refreshPorts();
        QCOMPARE(lib.sio_open(com), 0);
        InitTables();
        QCOMPARE(lib.sio_ioctl(com, BaudToCode(9600), LineMode::encode('N', 1)), 0);
        int told = 0;
        QElapsedTimer asked;
        asked.start();
        QVERIFY2(!lib.sio_notify(com, [&] { ++told; }), "the port's waits end by themselves");
        qInfo("FIGURE: sio_notify on COM%d answered in %lld ms", com, asked.elapsed());
        // Asked again, it says the same.
        QVERIFY(!lib.sio_notify(com, [&] { ++told; }));

        const QByteArray request = BuildFrame(QStringLiteral("01 03 00 00 00 01"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(lib.sio_write(com, request.constData(), request.size()), request.size());
        QByteArray answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                char buf[64];
                const int n = lib.sio_read(com, buf, sizeof buf);
                if (n > 0)
                    answer.append(buf, n);
                return answer.size() >= 7;
            },
            5000));
        qInfo("FIGURE: write to the whole answer read by polling on COM%d: %lld ms", com, t.elapsed());
        QCOMPARE(answer.size(), 7);
        QCOMPARE(answer.left(3), QByteArray("\x01\x03\x02", 3));
        QVERIFY(CheckCRC(answer, qint16(answer.size())));
        QTest::qWait(1000);
        QCOMPARE(told, 0);
        QVERIFY(!lib.sio_lost(com));
        QCOMPARE(lib.sio_close(com), 0);
    }

    // A line that takes no bytes: each write waits out the port's write
    // timeout and returns what went out, and the port stays open, also
    // when nothing went out at all (Wine then says ERROR_TIMEOUT).
    void writesWaitOutTheirTimeout()
    {
        Win32SerialLib lib;
        lib.refreshPorts();
        QCOMPARE(lib.sio_open(stalledCom), 0);
        constexpr int kTimeoutMs = 200;
        QCOMPARE(lib.sio_SetWriteTimeouts(stalledCom, kTimeoutMs), 0);
        const QByteArray block(64 * 1024, 'x');
        QStringList figures;
        int lastPut = -1;
        for (int i = 0; i < 4; ++i) {
            QElapsedTimer t;
            t.start();
            const int put = lib.sio_write(stalledCom, block.constData(), block.size());
            const qint64 ms = t.elapsed();
            figures << QStringLiteral("%1 bytes in %2 ms").arg(put).arg(ms);
            QVERIFY2(put >= 0 && put < block.size(), qPrintable(figures.last()));
            QVERIFY2(ms >= kTimeoutMs * 3 / 4, qPrintable(figures.last()));
            QVERIFY(!lib.sio_lost(stalledCom));
            lastPut = put;
        }
        qInfo("FIGURE: 64 KiB writes on a line that takes nothing, write timeout %d ms: %s", kTimeoutMs,
              qPrintable(figures.join(QStringLiteral(", "))));
        QCOMPARE(lastPut, 0);
        QCOMPARE(lib.sio_close(stalledCom), 0);
    }

    void portHeldByAnotherProgram()
    {
        LiveWindow lw;
        QVERIFY(listed(lw).contains(QStringLiteral("COM%1").arg(com)));
        QProcess holder;
        holder.start(ctl, {QStringLiteral("-p"), QStringLiteral("COM%1").arg(com), QStringLiteral("watch"),
                           QStringLiteral("--interval"), QStringLiteral("0.2")});
        QVERIFY2(holder.waitForStarted(10000), qPrintable(holder.errorString()));
        // Its first sample means it has the port.
        QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine(); }, 15000));

        QVERIFY(!lw.open(com));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM%1: 正被其他程序使用").arg(com)});
        holder.kill();
        holder.waitForFinished(5000);
    }

    // COM1 mapped onto the machine's own UART with nothing on it (run by
    // e2e.sh alone, where the machine has one): Wine's cancel of a wait on
    // it never completes. The window opens it, reads, and auto-find tries
    // it at every rate, its message loop never held for long.
    // A Modbus TCP gateway on the Linux side (pymodbus's server, the
    // module's registers at unit 3; e2e.sh starts it and names it in
    // VK83_E2E_GATEWAY) as COM5's entry: a read and a write with its
    // read-back, the gateway's exceptions in the window's words, and a
    // gateway that refuses; vk83ctl lists the entry as the window does.
    void throughModbusTcpGateway()
    {
        const QString gateway = qEnvironmentVariable("VK83_E2E_GATEWAY");
        if (gateway.isEmpty())
            QSKIP("e2e.sh runs this with its gateway");
        const auto entry = [&](int unit) { return QStringLiteral("modbus-tcp://%1/%2").arg(gateway).arg(unit); };
        SettingsStore::SaveSetting("Ports", "COM5", entry(3));
        {
            LiveWindow lw;
            QVERIFY2(listed(lw).contains(QStringLiteral("COM5")), qPrintable(listed(lw).join(QLatin1Char(' '))));
            QProcess ports;
            ports.start(ctl, {QStringLiteral("ports")});
            QVERIFY(ports.waitForFinished(60000));
            QVERIFY2(QString::fromUtf8(ports.readAllStandardOutput()).contains(entry(3)), "vk83ctl lists the gateway");
            QVERIFY(lw.open(5));
            lw.mark();
            QVERIFY(lw.press(QStringLiteral("Command8")));
            QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
            // The module's first answer is followed by the read of its
            // number, through the gateway as any request.
            const QString first = lw.monitorSinceMark();
            QVERIFY2(first.startsWith(QStringLiteral("发送: \n%1\n接收: \n%2\n发送: \n%3\n")
                                          .arg(GetHEXString(BuildFrame(QStringLiteral("00 03 00 28 00 01"))),
                                               GetHEXString(BuildFrame(QStringLiteral("00 03 02 00 FD"))),
                                               GetHEXString(BuildFrame(QStringLiteral("00 03 00 21 00 01"))))),
                     qPrintable(first));
            QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QStringLiteral("B")));
            QVERIFY(lw.press(QStringLiteral("Command26")));
            QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QString()));
            QVERIFY(lw.press(QStringLiteral("Command27")));
            QCOMPARE(lw.shown(QStringLiteral("sensor_type")), QStringLiteral("B"));
            QVERIFY(lw.boxes.isEmpty());
        }
        const QList<QPair<int, QString>> refusals{{9, QStringLiteral("网关: 无通往站点的路径")},
                                                  {5, QStringLiteral("网关: 站点无应答")}};
        for (const auto &[unit, said] : refusals) {
            SettingsStore::SaveSetting("Ports", "COM5", entry(unit));
            LiveWindow lw;
            QVERIFY(lw.open(5));
            QVERIFY(lw.press(QStringLiteral("Command8")));
            QCOMPARE(lw.shown(QStringLiteral("CH1")).trimmed(), QString());
            const QString monitor = lw.ui()->txtMonitor->toPlainText();
            QVERIFY2(monitor.endsWith(said + QLatin1Char('\n')), qPrintable(monitor));
        }
        const QString downPort = qEnvironmentVariable("VK83_E2E_GATEWAY_DOWN");
        const QString down = QStringLiteral("modbus-tcp://127.0.0.1:%1/3").arg(downPort);
        SettingsStore::SaveSetting("Ports", "COM5", down);
        LiveWindow lw;
        QVERIFY(!lw.open(5));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM5 (%1): 连接被拒绝").arg(down)});
    }

    void realUartStaysResponsive()
    {
        if (qEnvironmentVariableIntValue("VK83_E2E_UART") != 1)
            QSKIP("no UART mapped as COM1 (e2e.sh maps ttyS0 where the machine has one)");
        // Auto-find on COM1 alone; vk83ctl, run after, numbers as before.
        SettingsStore::SaveSetting("Ports", "OnlyListed", "true");
        SettingsStore::SaveSetting("Ports", "COM1", "COM1");
        struct Restore {
            ~Restore()
            {
                SettingsStore::DeleteSetting("Ports", "OnlyListed");
                SettingsStore::DeleteSetting("Ports", "COM1");
            }
        } restore;
        LiveWindow lw;
        QVERIFY2(listed(lw) == QStringList{QStringLiteral("COM1")}, qPrintable(listed(lw).join(QLatin1Char(' '))));
        // The longest the message loop went without a turn.
        QElapsedTimer sinceTick;
        qint64 longestMs = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestMs = qMax(longestMs, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();
        QElapsedTimer t;
        t.start();
        QVERIFY(lw.open(1));
        const qint64 openMs = t.elapsed();
        lw.mark();
        // Nothing answers: the request goes out and the window goes on.
        QVERIFY(!lw.press(QStringLiteral("Command8"), 3000));
        QVERIFY2(lw.monitorSinceMark().startsWith(QStringLiteral("发送: ")), qPrintable(lw.monitorSinceMark()));
        QVERIFY(lw.w.oComm->PortOpen());
        t.restart();
        lw.ui()->cmdClosePort->click();
        const qint64 closeMs = t.elapsed();
        QVERIFY(!lw.w.oComm->PortOpen());

        lw.mark();
        lw.w.Command1_Click();
        QVERIFY(QTest::qWaitFor([&] { return lw.ui()->Command1->isEnabled(); }, 90000));
        const QStringList lines = lw.monitorSinceMark().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("开始检测: COM-1, 波特率 = 300"));
        QCOMPARE(lines.value(1), QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯超时"));
        // Every rate on COM1, then the numbers with no port, each tried once.
        const QStringList com1 = lines.filter(QStringLiteral("完成检测: COM-1, "));
        QCOMPARE(com1.size(), 11);
        QCOMPARE(com1.filter(QStringLiteral("通讯超时")).size(), 11);
        QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
        ticker.stop();
        qInfo("FIGURE: COM1 on the machine's UART under Wine: open %lld ms, close %lld ms; the message loop's "
              "longest time without a turn, from the open to the end of auto-find: %lld ms",
              openMs, closeMs, longestMs);
        QVERIFY(lw.boxes.isEmpty());
    }

    void plugPulledAndPutBack()
    {
        LiveWindow lw;
        QVERIFY(listed(lw).contains(QStringLiteral("COM%1").arg(com)));
        QVERIFY(lw.open(com));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        const QString before = lw.shown(QStringLiteral("CH1"));
        QVERIFY(!before.isEmpty());

        QVERIFY(askDriver(QStringLiteral("pull")));
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 5000));
        QVERIFY(lw.ui()->cmdOpenPort->isEnabled() && !lw.ui()->cmdClosePort->isEnabled());
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已断开: COM%1\n").arg(com)));

        QVERIFY(askDriver(QStringLiteral("insert")));
        QVERIFY(QTest::qWaitFor([&] { return lw.w.oComm->PortOpen(); }, 5000));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已恢复: COM%1\n").arg(com)));
        lw.ui()->CH1->setText(QString());
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), before);
        QVERIFY(lw.boxes.isEmpty());
    }
};

QTEST_MAIN(TestWin32E2e)
#include "test_win32_e2e.moc"
