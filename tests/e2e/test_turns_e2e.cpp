// Requests that take turns on the window's one port, end to end: the real
// window behind a link that holds every byte 300 ms each way (a cellular or
// VPN gateway in front of a serial device server), where a second "读取"
// easily comes before the first reply; and the live readings after an
// auto-find, which must start by themselves.

#include "LiveWindow.h"
#include "NetPeer.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// The module's values with --no-drift, by the field that shows them.
const QMap<QString, QString> kValue = {{QStringLiteral("CH1"), QStringLiteral("25.3")},
                                       {QStringLiteral("CH2"), QStringLiteral("24.8")},
                                       {QStringLiteral("NtcTemp"), QStringLiteral("29.1")}};
// The "读取" button of each field.
const QMap<QString, QString> kButton = {{QStringLiteral("CH1"), QStringLiteral("Command8")},
                                        {QStringLiteral("CH2"), QStringLiteral("Command9")},
                                        {QStringLiteral("NtcTemp"), QStringLiteral("Command25")}};
constexpr int kLinkDelayMs = 300;
} // namespace

class TestTurnsE2E : public QObject {
    Q_OBJECT

    SimProcess sim;
    Ser2Net server;
    NetPeer slowLink;

private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }
    void cleanup()
    {
        slowLink.stop();
        server.stop();
        sim.stop();
        TestEnv::resetSettings();
    }

    // Two "读取" a little apart over the slow link: whenever the test looks,
    // each field shows its own register's value or nothing, and at the end
    // both show their values.
    void twoButtonsOverSlowLink_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("apartMs");
        const QStringList order = {QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("NtcTemp")};
        for (int k = 0; k < order.size(); ++k)
            for (int apart : {150, 450, 550}) {
                const QString a = order[k], b = order[(k + 1) % order.size()];
                QTest::addRow("%s then %s, %d ms", qPrintable(a), qPrintable(b), apart) << a << b << apart;
            }
    }
    void twoButtonsOverSlowLink()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, apartMs);
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
        if (!NetPeer::available())
            QSKIP("python3 is not installed");
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("99"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        QVERIFY2(slowLink.startDelay(server.rawPort(), kLinkDelayMs), qPrintable(slowLink.errorString()));
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM3"),
                                   QStringLiteral("tcp://127.0.0.1:%1").arg(slowLink.port()));

        LiveWindow lw;
        QVERIFY(lw.open(3));
        qint64 doneMs = 0;
        const QStringList wrong = lw.twoReadsWatched(kButton, kValue, first, second, apartMs, 1500, &doneMs);
        qInfo("%s then %s, %d ms apart: %s shows \"%s\", %s shows \"%s\"; wrong values seen: %s; done %lld ms after "
              "the second press",
              qPrintable(first), qPrintable(second), apartMs, qPrintable(first), qPrintable(lw.shown(first)),
              qPrintable(second), qPrintable(lw.shown(second)),
              wrong.isEmpty() ? "none" : qPrintable(wrong.join(QStringLiteral(", "))), doneMs);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
        QCOMPARE(lw.shown(first), kValue[first]);
        QCOMPARE(lw.shown(second), kValue[second]);
        QVERIFY(lw.boxes.isEmpty());
    }

    // Peers that misbehave in front of the module, for the window's buttons:
    // a link that holds every byte so long each way that each answer comes
    // after its wait (1.1 s and 2 s late), and an adapter that hands back
    // each request. 模块温度 读取, then CH1 读取 at once: neither field ever
    // shows the other's value; a late answer is no value, and each request
    // that got none is named in the monitor.
    void misbehavingPeers_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answers 1.1 s late") << "delay" << 550 << false;
        QTest::newRow("answers 2 s late") << "delay" << 1000 << false;
        QTest::newRow("adapter echoes every request") << "echo" << 0 << true;
    }
    void misbehavingPeers()
    {
        QFETCH(QString, peer);
        QFETCH(int, delayMs);
        QFETCH(bool, answered);
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
        if (!NetPeer::available())
            QSKIP("python3 is not installed");
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("99"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        const bool started = peer == QLatin1String("echo") ? slowLink.startAdapterEcho(server.rawPort())
                                                           : slowLink.startDelay(server.rawPort(), delayMs);
        QVERIFY2(started, qPrintable(slowLink.errorString()));
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM3"),
                                   QStringLiteral("tcp://127.0.0.1:%1").arg(slowLink.port()));
        LiveWindow lw;
        QVERIFY(lw.open(3));
        lw.mark();
        const QString first = QStringLiteral("NtcTemp"), second = QStringLiteral("CH1");
        const QStringList wrong = lw.twoReadsWatched(kButton, kValue, first, second, 50, 3000);
        const QString monitor = lw.monitorSinceMark();
        qInfo("%s: NtcTemp \"%s\", CH1 \"%s\"; wrong values seen: %s", QTest::currentDataTag(),
              qPrintable(lw.shown(first)), qPrintable(lw.shown(second)),
              wrong.isEmpty() ? "none" : qPrintable(wrong.join(QStringLiteral(", "))));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
        QCOMPARE(lw.shown(first), answered ? kValue[first] : QStringLiteral(" "));
        QCOMPARE(lw.shown(second), answered ? kValue[second] : QStringLiteral(" "));
        QCOMPARE(monitor.contains(QStringLiteral("模块温度 读取: 无应答")), !answered);
        QCOMPARE(monitor.contains(QStringLiteral("CH1 读取: 无应答")), !answered);
        QVERIFY(lw.boxes.isEmpty());
    }

    // Auto-find, "打开", the live window: the readings come about once a
    // second without any button pressed first.
    void liveAfterAutoFind()
    {
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--only-baud"),
                            QStringLiteral("9600"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        LiveWindow lw;
        lw.ui()->ComboPort->setCurrentIndex(-1);
        lw.w.Command1_Click();
        QTRY_VERIFY_WITH_TIMEOUT(lw.ui()->Command1->isEnabled(), 60000);
        QCOMPARE(lw.ui()->ComboPort->currentText(), QStringLiteral("COM3"));
        lw.ui()->cmdOpenPort->click();
        QVERIFY(lw.w.oComm->PortOpen());

        frmTrend *trend = lw.w.ShowLiveWindow();
        int answered = 0;
        QObject guard;
        QObject::connect(&trend->live(), &cLiveRead::reading, &guard,
                         [&](const cLiveRead::Reading &r) { answered += r.ch[0].has && r.ch[1].has; });
        QTest::qWait(6500);
        qInfo("live readings with values in 6.5 s after an auto-find: %d", answered);
        // The first at once, then one a second.
        QVERIFY2(answered >= 6 && answered <= 8, qPrintable(QString::number(answered)));
        QVERIFY(lw.boxes.isEmpty());
    }
};

QTEST_MAIN(TestTurnsE2E)
#include "test_turns_e2e.moc"
