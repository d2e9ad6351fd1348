// The live readings end to end: the real window and its live window on the
// real serial layer, the simulated module behind a pseudo-terminal. Readings
// come at the interval, a button pressed mid-cycle gets its own reply in its
// own field, a pulled plug stops the cycle with its reason and the cycle goes
// on once the port is back, and a module that fails or lies gives gaps with
// reasons, never a value.

#include "LiveWindow.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>

using Reading = cLiveRead::Reading;
Q_DECLARE_METATYPE(cLiveRead::Reading)

namespace {

struct Recorder {
    QVector<Reading> readings;
    QObject guard; // ends the connection with the recorder
    explicit Recorder(cLiveRead &live)
    {
        QObject::connect(&live, &cLiveRead::reading, &guard, [this](const Reading &r) { readings << r; });
    }
    bool waitFor(int count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return readings.size() >= count; }, timeoutMs);
    }
    // Readings with both values, from index from on.
    int answered(int from = 0) const
    {
        int n = 0;
        for (int i = from; i < readings.size(); ++i)
            n += readings[i].ch[0].has && readings[i].ch[1].has;
        return n;
    }
};

} // namespace

class TestLiveE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable()));
        QVERIFY(links.isValid());
    }
    void init() { TestEnv::resetSettings(); }

    // Readings at the interval, the module's values, each exchange in the
    // monitor as any other frame.
    void readingsAtTheInterval()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift")}), qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        lw.mark();
        frmTrend *t = lw.w.ShowLiveWindow();
        QVERIFY(t && t->isVisible());
        t->live().setIntervalMs(500);
        Recorder rec(t->live());
        QVERIFY(rec.waitFor(6, 6000));
        for (const Reading &r : rec.readings) {
            QVERIFY(r.ch[0].has && r.ch[1].has);
            QCOMPARE(r.ch[0].value, 25.3);
            QCOMPARE(r.ch[1].value, 24.8);
        }
        // The readings' times step by the interval (the first came at once).
        for (int i = 2; i < rec.readings.size(); ++i) {
            const qint64 step = rec.readings[i].msecsSinceEpoch - rec.readings[i - 1].msecsSinceEpoch;
            QVERIFY2(step >= 400 && step <= 700, qPrintable(QString::number(step)));
        }
        QVERIFY(t->ChannelText(0).contains(QStringLiteral("25.3 °C")));
        QVERIFY(t->ChannelText(1).contains(QStringLiteral("24.8 °C")));
        const QString monitor = lw.monitorSinceMark();
        QVERIFY(monitor.startsWith(QStringLiteral("发送: \n00 03 00 28 00 02 ")));
        QVERIFY(monitor.contains(QStringLiteral("接收: \n00 03 04 00 FD 00 F8 ")));
        // The window's own fields, ReplyKind and reply timer are untouched.
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QString());
        QCOMPARE(lw.ticks, 0);
        QCOMPARE(lw.w.ReplyKind, 0);

        t->close();
        const int n = rec.readings.size();
        QTest::qWait(1200);
        QCOMPARE(rec.readings.size(), n);
        QVERIFY(sim.stop());
    }

    // A button pressed while the live request awaits its reply is held and
    // then sent; one pressed before a live tick holds the tick. Each reply
    // lands in the field that asked for it, and the readings stay the
    // module's.
    void buttonMidCycle_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("CH1") << "Command8" << "CH1" << "25.3";
        QTest::newRow("CH2") << "Command9" << "CH2" << "24.8";
        QTest::newRow("module temperature") << "Command25" << "NtcTemp" << "29.1";
        QTest::newRow("random number") << "Command36" << "random_ID" << "300";
    }
    void buttonMidCycle()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, value);
        SimProcess sim;
        // A slow module: every exchange is long enough to be run into.
        QVERIFY2(sim.start({QStringLiteral("--no-drift"), QStringLiteral("--reply-delay"), QStringLiteral("150"),
                            QStringLiteral("--set"), QStringLiteral("0x0021=300")}),
                 qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        frmTrend *t = lw.w.ShowLiveWindow();
        t->live().setIntervalMs(500);
        Recorder rec(t->live());
        for (int round = 0; round < 3; ++round) {
            lw.setInput(field, QString());
            QVERIFY(QTest::qWaitFor([&] { return t->live().awaiting(); }, 3000));
            QVERIFY2(lw.press(button, 5000), "no reply was handled");
            QCOMPARE(lw.shown(field), value);
        }
        const int before = rec.readings.size();
        QVERIFY(rec.waitFor(before + 2, 5000));
        QCOMPARE(rec.answered(), rec.readings.size());
        QCOMPARE(lw.shown(QStringLiteral("CH1")), field == QLatin1String("CH1") ? value : QString());
        QVERIFY(lw.boxes.isEmpty());
        QVERIFY(sim.stop());
    }

    // The plug pulled: the cycle stops with the reason and a gap; put back,
    // the cycle goes on by itself.
    void plugPulledAndBack()
    {
        const QString link = links.filePath(QStringLiteral("ttyLive1"));
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift"), QStringLiteral("--link"), link}),
                 qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        frmTrend *t = lw.w.ShowLiveWindow();
        t->live().setIntervalMs(500);
        Recorder rec(t->live());
        QVERIFY(rec.waitFor(2, 3000));

        ::kill(pid_t(sim.process().processId()), SIGUSR1);
        QVERIFY(QTest::qWaitFor([&] { return t->live().state() == cLiveRead::State::PortClosed; }, 3000));
        QVERIFY2(t->StateText().startsWith(QStringLiteral("串口已断开")), qPrintable(t->StateText()));
        const Reading gap = rec.readings.last();
        QVERIFY(!gap.ch[0].has && !gap.ch[1].has);
        QCOMPARE(gap.ch[0].why, QStringLiteral("串口已断开"));
        const int atLoss = rec.readings.size();
        QTest::qWait(1200);
        QCOMPARE(rec.readings.size(), atLoss); // nothing sent to a port that is gone

        ::kill(pid_t(sim.process().processId()), SIGUSR2);
        QVERIFY(QTest::qWaitFor([&] { return rec.answered(atLoss) >= 2; }, 8000));
        QCOMPARE(t->live().state(), cLiveRead::State::Running);
        QVERIFY(sim.stop());
    }

    // A failed sensor, and a module that answers wrongly: gaps with reasons.
    void faultsAndLiesAreGaps_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("why1");
        QTest::addColumn<bool>("ch2Value");
        QTest::newRow("failed sensor") << QStringList{QStringLiteral("--fault-ch1")} << "传感器故障" << true;
        const auto lie = [](const char *mode) {
            return QStringList{QStringLiteral("--misbehave"), QLatin1String(mode)};
        };
        QTest::newRow("bad CRC") << lie("crc") << "应答校验错误" << false;
        QTest::newRow("other station") << lie("station") << "其他站号的应答" << false;
        QTest::newRow("byte count") << lie("bytecount") << "应答与请求不符" << false;
        QTest::newRow("truncated") << lie("truncate") << "应答不完整" << false;
        QTest::newRow("exception") << lie("exception") << "模块拒绝了请求 (异常码 4)" << false;
        QTest::newRow("silent") << lie("silent") << "无应答" << false;
    }
    void faultsAndLiesAreGaps()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QString, why1);
        QFETCH(bool, ch2Value);
        SimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--no-drift")} + simArgs), qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        frmTrend *t = lw.w.ShowLiveWindow();
        t->live().setIntervalMs(500);
        Recorder rec(t->live());
        QVERIFY(rec.waitFor(2, 6000));
        for (const Reading &r : rec.readings) {
            QVERIFY(!r.ch[0].has);
            QCOMPARE(r.ch[0].why, why1);
            QCOMPARE(r.ch[1].has, ch2Value);
            if (ch2Value)
                QCOMPARE(r.ch[1].value, 24.8);
        }
        QVERIFY2(t->ChannelText(0).startsWith(QStringLiteral("CH1: ") + why1), qPrintable(t->ChannelText(0)));
        QCOMPARE(t->series().size(), rec.readings.size());
        QVERIFY(sim.stop());
    }

private:
    QTemporaryDir links;
};

QTEST_MAIN(TestLiveE2E)
#include "test_live_e2e.moc"
