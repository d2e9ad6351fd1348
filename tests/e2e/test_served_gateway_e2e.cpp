// The window on a line served by vk83ctl itself: the simulated line of four
// modules (CH1 25.3, 26.3, ... by station) watched by `vk83ctl watch
// --stations 1-4 --serve`, the window on modbus-tcp://127.0.0.1:PORT/3. The
// window's values are station 3's own; a write is the module's refusal
// (exception 01) unless the watch serves writes, and then it reaches station
// 3 alone; the watch's rows of every station keep coming, whole, while the
// window asks and afterwards.

#include "FrameCodec.h"
#include "LiveWindow.h"
#include "ProgramRun.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kStations = 4, kUnit = 3;

QString sentLine(const QString &request)
{
    return QStringLiteral("发送: \n") + GetHEXString(BuildFrame(request)) + QLatin1Char('\n');
}
QString recvLine(const QString &reply)
{
    return QStringLiteral("接收: \n") + GetHEXString(BuildFrame(reply)) + QLatin1Char('\n');
}

// A station's own CH1 and CH2 on the simulated line, as the watch prints them.
QString ownCh1(int station)
{
    return QString::number(25.3 + (station - 1), 'f', 1);
}
QString ownCh2(int station)
{
    return QString::number(24.8 + (station - 1), 'f', 1);
}

// vk83ctl through the served line, at a unit: "read FIELD" -> its value.
QString readThrough(int port, int unit, const QString &field)
{
    const Run r = ctl({"-p", QStringLiteral("modbus-tcp://127.0.0.1:%1/%2").arg(port).arg(unit), "read", field}, 20000);
    if (r.code != 0)
        return QStringLiteral("<vk83ctl failed: %1>").arg(r.err);
    // "ch1  27.3 °C" -> "27.3"
    return r.out.simplified().section(QLatin1Char(' '), 1, 1);
}

// The watch's CSV rows as they come: per station how many, and every row
// that is not the station's own values (an empty cell is a lost reply).
struct WatchRows {
    explicit WatchRows(QProcess &p) : watch(p) {}
    QProcess &watch;
    QByteArray rest;
    int count[kStations + 1] = {};
    QStringList wrong;

    void take()
    {
        rest += watch.readAllStandardOutput();
        int nl;
        while ((nl = rest.indexOf('\n')) >= 0) {
            const QString row = QString::fromUtf8(rest.left(nl)).trimmed();
            rest.remove(0, nl + 1);
            const QStringList cells = row.split(QLatin1Char(','));
            if (cells.size() < 4 || cells[1] == QLatin1String("station"))
                continue;
            const int s = cells[1].toInt();
            if (s < 1 || s > kStations || cells[2] != ownCh1(s) || cells[3] != ownCh2(s)) {
                wrong << row;
                continue;
            }
            ++count[s];
        }
    }
    int fewest()
    {
        take();
        return *std::min_element(count + 1, count + kStations + 1);
    }
    // Waits until every station has at least n rows.
    bool waitAll(int n, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return fewest() >= n; }, timeoutMs);
    }
    QString counts() const
    {
        QStringList c;
        for (int s = 1; s <= kStations; ++s)
            c << QStringLiteral("%1:%2").arg(s).arg(count[s]);
        return c.join(QLatin1Char(' '));
    }
};

} // namespace

class TestServedGatewayE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable()));
        QVERIFY2(QFileInfo(ctlPath()).isExecutable(), qPrintable(ctlPath()));
    }
    void cleanup() { TestEnv::resetSettings(); }

    // Station 3 through the watch's gateway: CH1 and CH2 read, then read
    // live a while, are its own and agree with vk83ctl through the same
    // gateway; sensor type B written and read back. Without --serve-writes
    // the gateway refuses the write (01) and the module keeps its type; with
    // it, station 3 takes it and station 2 does not.
    void windowOnServedLine_data()
    {
        QTest::addColumn<bool>("writes");
        QTest::newRow("read-only") << false;
        QTest::newRow("--serve-writes") << true;
    }
    void windowOnServedLine()
    {
        QFETCH(bool, writes);
        SimProcess sim;
        QVERIFY2(sim.start({"--com", "11", "--no-drift", "--stations", "1-4"}), qPrintable(sim.errorString()));
        const int port = Ser2Net::freePort();
        QProcess watch;
        QStringList args{"-p",      sim.devicePath(),
                         "watch",   "--stations",
                         "1-4",     "--interval",
                         "0.5",     "--csv",
                         "--serve", QStringLiteral("127.0.0.1:%1").arg(port)};
        if (writes)
            args << "--serve-writes";
        watch.start(ctlPath(), args);
        QVERIFY(watch.waitForStarted(5000));
        QByteArray err;
        const auto stopWatch = [&] {
            ::kill(pid_t(watch.processId()), SIGTERM);
            watch.waitForFinished(10000);
            return QString::fromUtf8(err + watch.readAllStandardError());
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += watch.readAllStandardError();
                         return err.contains("is served on") || watch.state() != QProcess::Running;
                     },
                     10000),
                 "the watch did not say it serves the line");
        QVERIFY2(err.contains(QStringLiteral("is served on modbus-tcp://127.0.0.1:%1").arg(port).toUtf8()),
                 err.constData());
        WatchRows rows(watch);
        QVERIFY2(rows.waitAll(1), qPrintable(rows.counts()));

        const QString address = QStringLiteral("modbus-tcp://127.0.0.1:%1/%2").arg(port).arg(kUnit);
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM5"), address);
        LiveWindow lw;
        const int before = rows.fewest();
        QVERIFY(lw.open(5));
        QVERIFY(lw.setInputs({"CH1=", "CH2="}));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), ownCh1(kUnit));
        QVERIFY(lw.press(QStringLiteral("Command9")));
        QCOMPARE(lw.shown(QStringLiteral("CH2")), ownCh2(kUnit));
        QCOMPARE(readThrough(port, kUnit, QStringLiteral("ch1")), ownCh1(kUnit));
        QCOMPARE(readThrough(port, kUnit, QStringLiteral("ch2")), ownCh2(kUnit));

        QVERIFY(lw.press(QStringLiteral("Command27")));
        const QString type = lw.shown(QStringLiteral("sensor_type"));
        QCOMPARE(type, QStringLiteral("PT100"));
        QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QStringLiteral("B")));
        lw.mark();
        QVERIFY2(lw.press(QStringLiteral("Command26")), "the write had no answer");
        const QString request = sentLine(QStringLiteral("00 06 00 07 00 16"));
        if (writes)
            QCOMPARE(lw.monitorSinceMark(), request + recvLine(QStringLiteral("00 06 00 07 00 16")));
        else
            QCOMPARE(lw.monitorSinceMark(), request + recvLine(QStringLiteral("00 86 01")) +
                                                QStringLiteral("传感器类型 设置: 模块拒绝了请求 (异常码 1)\n"));
        QVERIFY(lw.setInput(QStringLiteral("sensor_type"), QString()));
        QVERIFY(lw.press(QStringLiteral("Command27")));
        QCOMPARE(lw.shown(QStringLiteral("sensor_type")), writes ? QStringLiteral("B") : type);
        QCOMPARE(readThrough(port, kUnit, QStringLiteral("sensor_type")), writes ? QStringLiteral("B") : type);
        QCOMPARE(readThrough(port, 2, QStringLiteral("sensor_type")), type);

        // The live readings ask without a pause between their requests' turns.
        frmTrend *trend = lw.w.ShowLiveWindow();
        trend->live().setIntervalMs(500);
        QVERIFY(QTest::qWaitFor([&] { return trend->series().size() >= 5; }, 10000));
        QVERIFY2(trend->ChannelText(0).startsWith(QStringLiteral("CH1: %1 °C").arg(ownCh1(kUnit))),
                 qPrintable(trend->ChannelText(0)));
        QVERIFY2(trend->ChannelText(1).startsWith(QStringLiteral("CH2: %1 °C").arg(ownCh2(kUnit))),
                 qPrintable(trend->ChannelText(1)));
        trend->close();
        QVERIFY2(lw.boxes.isEmpty(), qPrintable(lw.boxes.join(QLatin1Char('|'))));

        // Each station's rows went on while the window asked (two rounds at
        // least in the seconds it took), and go on after it.
        const int during = rows.fewest();
        QVERIFY2(during >= before + 2, qPrintable(QStringLiteral("%1 rows before, %2").arg(before).arg(rows.counts())));
        QVERIFY2(rows.waitAll(during + 2), qPrintable(rows.counts()));
        lw.ui()->cmdClosePort->click();
        QVERIFY2(rows.waitAll(during + 4), qPrintable(rows.counts()));

        const QString log = stopWatch();
        QCOMPARE(watch.exitCode(), 0);
        rows.take();
        QVERIFY2(rows.wrong.isEmpty(), qPrintable(rows.wrong.join(QLatin1Char('\n'))));
        static const QRegularExpression written(
            QStringLiteral("--serve: client 127\\.0\\.0\\.1:\\d+ writes station 3 register 0x0007 = 22\n"));
        QCOMPARE(int(log.count(written)), writes ? 1 : 0);
        QVERIFY2(!log.contains(QLatin1String(" is lost")), qPrintable(log));
    }
};

QTEST_MAIN(TestServedGatewayE2E)
#include "test_served_gateway_e2e.moc"
