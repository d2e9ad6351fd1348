// build/vk83ctl against peers that misbehave in time: a module that answers
// twice, answers late, an adapter that hands every request back, a slow
// link, a reply split in pieces; on a pseudo-terminal and through ser2net
// (tcp://), with netpeer.py's delay in front for a slow link. Every value
// printed must be the module's, or absent with an error.

#include "NetPeer.h"
#include "ProgramRun.h"
#include "Ser2Net.h"
#include "SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A run through a slow link and its retries takes long.
constexpr int kCtlWait = 120000;

// The fixed module (--no-drift): what each field reads.
const QMap<QString, QString> kModule{{"module_temp", QStringLiteral("29.1 \u00B0C")},
                                     {"sensor_type", QStringLiteral("PT100")},
                                     {"ch1", QStringLiteral("25.3 \u00B0C")},
                                     {"ch2", QStringLiteral("24.8 \u00B0C")},
                                     {"offset1", QStringLiteral("0 \u00B0C")}};

enum Expect { Right, RightOrRefused };

} // namespace

class TestVk83ctlTruth : public QObject {
    Q_OBJECT
    SimProcess sim;
    Ser2Net server;
    NetPeer link;

    // The module with the peer's misbehaviour, and the port to name: its
    // pseudo-terminal, or ser2net's raw port (behind a slow link if delayMs).
    QString startPeer(const QStringList &simArgs, bool network, int delayMs)
    {
        link.stop();
        server.stop();
        sim.stop();
        if (!sim.start(QStringList{"--com", "98", "--no-drift"} + simArgs)) {
            qWarning("%s", qPrintable(sim.errorString()));
            return {};
        }
        if (!network)
            return sim.devicePath();
        if (!server.start(sim.devicePath())) {
            qWarning("%s", qPrintable(server.errorString()));
            return {};
        }
        if (!delayMs)
            return server.rawAddress();
        if (!link.startDelay(server.rawPort(), delayMs)) {
            qWarning("%s", qPrintable(link.errorString()));
            return {};
        }
        return QStringLiteral("tcp://127.0.0.1:%1").arg(link.port());
    }

    // Rows of peers, for each command.
    static void peers(bool all)
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("network");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("ctlArgs");
        QTest::addColumn<int>("expect");
        const QList<int> copies = all ? QList<int>{1, 2, 5, 8, 20} : QList<int>{2, 20};
        for (const bool network : {false, true})
            for (const int ms : copies)
                QTest::addRow("%s, copy %d ms later", network ? "tcp" : "serial", ms)
                    << QStringList{"--answer-twice", QString::number(ms)} << network << 0 << QStringList{}
                    << int(Right);
        QTest::newRow("serial, adapter echoes") << QStringList{"--echo"} << false << 0 << QStringList{} << int(Right);
        QTest::newRow("tcp, adapter echoes") << QStringList{"--echo"} << true << 0 << QStringList{} << int(Right);
        QTest::newRow("tcp, 0.55 s each way") << QStringList{} << true << 550 << QStringList{} << int(Right);
        if (!all)
            return;
        QTest::newRow("serial, 0.6 s late")
            << QStringList{"--reply-delay", "600"} << false << 0 << QStringList{} << int(RightOrRefused);
        QTest::newRow("serial, 3 s late")
            << QStringList{"--reply-delay", "3000"} << false << 0 << QStringList{} << int(RightOrRefused);
        QTest::newRow("serial, 1.1 s late, fitted wait")
            << QStringList{"--reply-delay", "1100"} << false << 0 << QStringList{"--timeout", "1500"} << int(Right);
        QTest::newRow("tcp, 0.3 s each way") << QStringList{} << true << 300 << QStringList{} << int(Right);
        QTest::newRow("tcp, 1.0 s each way") << QStringList{} << true << 1000 << QStringList{} << int(RightOrRefused);
        QTest::newRow("tcp, 0.55 s each way, fitted wait")
            << QStringList{} << true << 550 << QStringList{"--timeout", "1600"} << int(Right);
        QTest::newRow("tcp, 1.0 s each way, fitted wait")
            << QStringList{} << true << 1000 << QStringList{"--timeout", "2500"} << int(Right);
        QTest::newRow("tcp, split by 50 ms")
            << QStringList{"--split-reply", "50"} << true << 0 << QStringList{} << int(Right);
        QTest::newRow("tcp, split by 200 ms")
            << QStringList{"--split-reply", "200"} << true << 0 << QStringList{} << int(Right);
    }

    // A failed run says why; a run that succeeded printed everything.
    static void checkOutcome(const Run &r, int expect)
    {
        if (expect == Right)
            QVERIFY2(r.code == 0, qPrintable(r.err));
        else if (r.code != 0)
            QVERIFY2(r.code == 3 && !r.err.trimmed().isEmpty(),
                     qPrintable(QStringLiteral("%1: %2").arg(r.code).arg(r.err)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::prepareSuite());
        if (!Ser2Net::available() || !NetPeer::available())
            QSKIP("ser2net or python3 is not installed");
    }
    void cleanupTestCase()
    {
        link.stop();
        server.stop();
        sim.stop();
    }

    // read of four fields whose answers have the same shape: each value
    // printed is that field's.
    void read_data() { peers(true); }
    void read()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, network);
        QFETCH(int, delayMs);
        QFETCH(QStringList, ctlArgs);
        QFETCH(int, expect);
        const QString port = startPeer(simArgs, network, delayMs);
        QVERIFY(!port.isEmpty());
        const Run r =
            ctl(QStringList{"-p", port} + ctlArgs + QStringList{"read", "module_temp", "sensor_type", "ch1", "offset1"},
                kCtlWait);
        checkOutcome(r, expect);
        int printed = 0;
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString name = line.section(QLatin1Char(' '), 0, 0);
            QVERIFY2(kModule.contains(name), qPrintable(line));
            QCOMPARE(line.mid(name.size()).trimmed(), kModule.value(name));
            ++printed;
        }
        if (r.code == 0)
            QCOMPARE(printed, 4);
    }

    // set, then the value read back.
    void set_data() { peers(false); }
    void set()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, network);
        QFETCH(int, delayMs);
        QFETCH(QStringList, ctlArgs);
        QFETCH(int, expect);
        const QString port = startPeer(simArgs, network, delayMs);
        QVERIFY(!port.isEmpty());
        const Run s = ctl(QStringList{"-p", port} + ctlArgs + QStringList{"set", "offset1=-1.5"}, kCtlWait);
        checkOutcome(s, expect);
        const Run r = ctl(QStringList{"-p", port} + ctlArgs + QStringList{"read", "offset1", "ch1"}, kCtlWait);
        checkOutcome(r, expect);
        if (r.code == 0) {
            const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0].section(QLatin1Char(' '), 1).trimmed(), QStringLiteral("-1.5 \u00B0C"));
            // The module adds the offset to the channel it reads.
            QCOMPARE(lines[1].section(QLatin1Char(' '), 1).trimmed(), QStringLiteral("23.8 \u00B0C"));
        }
    }

    // dump of a module whose settings differ field by field: the profile is
    // the module's, and apply writes every field of it back.
    void dump_data() { peers(false); }
    void dump()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, network);
        QFETCH(int, delayMs);
        QFETCH(QStringList, ctlArgs);
        QFETCH(int, expect);
        const QStringList presets{"--set", "0x01B8=5000", "--set", "0x01B9=-7",   "--set", "0x017C=12",
                                  "--set", "0x017D=-3",   "--set", "0x021C=1500", "--set", "0x0230=-200"};
        QString port = startPeer(presets, false, 0);
        QVERIFY(!port.isEmpty());
        const Run reference = ctl({"-p", port, "dump"}, kCtlWait);
        QVERIFY2(reference.code == 0, qPrintable(reference.err));
        QCOMPARE(QJsonDocument::fromJson(reference.out.toUtf8())
                     .object()[QStringLiteral("out1")]
                     .toObject()[QStringLiteral("fullscale")]
                     .toInt(),
                 5000);

        port = startPeer(presets + simArgs, network, delayMs);
        QVERIFY(!port.isEmpty());
        const Run r = ctl(QStringList{"-p", port} + ctlArgs + QStringList{"dump"}, kCtlWait);
        checkOutcome(r, expect);
        if (r.code == 0)
            QCOMPARE(r.out, reference.out);
        else
            QCOMPARE(r.out, QString());

        // Written back onto a module with the factory settings, and read again.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("profile.json"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reference.out.toUtf8());
        f.close();
        port = startPeer(simArgs, network, delayMs);
        QVERIFY(!port.isEmpty());
        const Run applied = ctl(QStringList{"-p", port} + ctlArgs + QStringList{"apply", file}, kCtlWait);
        checkOutcome(applied, expect);
        if (applied.code == 0) {
            const Run again = ctl(QStringList{"-p", port} + ctlArgs + QStringList{"dump"}, kCtlWait);
            checkOutcome(again, expect);
            if (again.code == 0)
                QCOMPARE(again.out, reference.out);
        }
    }

    // watch: every value of every row is the module's, or the row is empty.
    void watch_data() { peers(false); }
    void watch()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, network);
        QFETCH(int, delayMs);
        QFETCH(QStringList, ctlArgs);
        const QString port = startPeer(simArgs, network, delayMs);
        QVERIFY(!port.isEmpty());
        const QStringList watch{"watch", "--interval", "0.3", "--count", "4"};
        const Run r = ctl(QStringList{"-p", port} + ctlArgs + watch, kCtlWait);
        QVERIFY2(r.code == 0 || !r.err.trimmed().isEmpty(), qPrintable(r.err));
        static const QRegularExpression value(QStringLiteral("(ch1|ch2|module_temp) +(\\S+ \u00B0C)"));
        int values = 0;
        for (auto m = value.globalMatch(r.out); m.hasNext();) {
            const auto v = m.next();
            QCOMPARE(v.captured(2), kModule.value(v.captured(1)));
            ++values;
        }
        if (r.code == 0)
            QVERIFY2(values > 0, qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestVk83ctlTruth)
#include "test_vk83ctl_truth.moc"
