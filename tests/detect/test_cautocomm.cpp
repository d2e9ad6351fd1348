// The scanner against the recording serial library on virtual time: which
// attempts it makes, when, at which rate, and what it reports.

#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "TestEnv.h"
#include "VirtualTime.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "cTimer.h"

#include <QtTest>
#include <memory>

namespace {

const QByteArray kProbe = QByteArray::fromHex("000300000005"
                                              "8418");

// A good answer to the probe: five registers.
QByteArray goodReply()
{
    return BuildFrame(QStringLiteral("00 03 0A 00 01 00 02 00 03 00 04 00 05"));
}

// One scanner with the serial port object and both timers on virtual time.
// Its event log holds the lines the window would write, each with the
// virtual time it was written at.
struct ScanRig {
    FakeSerialLib lib;
    VirtualTime vt;
    cTimer poll;
    cTimer timer1;
    std::unique_ptr<cComm> comm;
    std::shared_ptr<cAutoComm> ac;
    std::weak_ptr<cAutoComm> scanner;

    struct Event {
        quint32 at;
        QString text;
    };
    QList<Event> events;
    QList<QByteArray> received;
    bool portClosedAtAnswer = true;
    bool continueOnAnswer = false;
    bool done = false;

    ScanRig()
    {
        comm = std::make_unique<cComm>(lib, vt.clock());
        comm->InitObject(poll);
        vt.attach(poll);
        vt.attach(timer1);
        lib.logOnly = {QStringLiteral("sio_open")};
    }

    // A module on port that answers the probe only at rate.
    void moduleAt(int port, int rate, const QByteArray &reply)
    {
        lib.onWrite = [this, port, rate, reply](int p, const QByteArray &data) {
            if (p == port && lib.baudOf.value(p) == rate && data == kProbe)
                lib.incoming[p] += reply;
        };
    }

    void log(const QString &text) { events.append({vt.now, text}); }

    void start()
    {
        ac = std::make_shared<cAutoComm>();
        scanner = ac;
        ac->setYield([] {});
        QObject::connect(ac.get(), &cAutoComm::StartDetect, [this](qint32 port, qint32 rate) {
            log(QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate));
        });
        QObject::connect(ac.get(), &cAutoComm::EndDetect, [this](qint32 port, qint32 rate, bool ok) {
            log(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                    .arg(port)
                    .arg(rate)
                    .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
        });
        QObject::connect(ac.get(), &cAutoComm::RecvData, [this](QByteArray &data, bool &more) {
            received << data;
            portClosedAtAnswer = portClosedAtAnswer && !comm->PortOpen() && lib.openNow.isEmpty();
            log(QStringLiteral("收到: \r\n    ") + ac->GetHEXString(data));
            more = continueOnAnswer;
        });
        QObject::connect(ac.get(), &cAutoComm::AllOK, [this] {
            log(QStringLiteral("检测完成!"));
            done = true;
            ac.reset(); // as the window does: the scanner must outlive this
        });
        ac->InitComm(*comm, timer1, BuildFrame(QStringLiteral("00 03 00 00 00 05")));
        ac->StartAutoDetect();
    }

    bool run(quint32 limitMs = 120000)
    {
        return vt.advanceUntil([this] { return done; }, limitMs);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Event &e : events)
            out << e.text;
        return out;
    }
    // Attempts as (port, rate, start time, end time, answered).
    struct Attempt {
        int port, rate;
        quint32 start, end;
        bool ok;
    };
    QList<Attempt> attempts() const
    {
        QList<Attempt> out;
        QRegularExpression startRe(QStringLiteral("^开始检测: COM-(\\d+), 波特率 = (\\d+)$"));
        QRegularExpression endRe(QStringLiteral("^完成检测: COM-(\\d+), 波特率 = (\\d+), (\\S+)$"));
        for (const Event &e : events) {
            auto m = startRe.match(e.text);
            if (m.hasMatch())
                out.append({m.captured(1).toInt(), m.captured(2).toInt(), e.at, 0, false});
            m = endRe.match(e.text);
            if (m.hasMatch() && !out.isEmpty()) {
                out.last().end = e.at;
                out.last().ok = m.captured(3) == QStringLiteral("通讯正常");
            }
        }
        return out;
    }
};

const QList<int> kRates = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

} // namespace

class TestCAutoComm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    void probeWait_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("300") << 300 << 1200;
        QTest::newRow("600") << 600 << 600;
        QTest::newRow("1200") << 1200 << 300;
        QTest::newRow("2400") << 2400 << 150;
        QTest::newRow("4800 (75, raised)") << 4800 << 100;
        QTest::newRow("9600") << 9600 << 100;
        QTest::newRow("38400") << 38400 << 100;
        QTest::newRow("115200") << 115200 << 100;
    }
    void probeWait()
    {
        QFETCH(int, rate);
        QFETCH(int, waitMs);
        QCOMPARE(cAutoComm::ProbeWaitMs(kProbe.size(), rate), waitMs);
    }

    void noPortOpens()
    {
        ScanRig rig;
        rig.start();
        QVERIFY(rig.run());

        QStringList expected;
        QList<quint32> times;
        for (int port = 1; port <= 16; ++port) {
            expected << QStringLiteral("开始检测: COM-%1, 波特率 = 300").arg(port)
                     << QStringLiteral("完成检测: COM-%1, 波特率 = 300, 通讯超时").arg(port);
            const quint32 t = 300 + 10 * quint32(port - 1); // first after 300 ms, then 10 ms apart
            times << t << t;
        }
        expected << QStringLiteral("检测完成!");
        times << 300 + 16 * 10;
        QCOMPARE(rig.texts(), expected);
        for (int i = 0; i < times.size(); ++i)
            QCOMPARE(rig.events.at(i).at, times.at(i));
        QVERIFY(!rig.ac);
        QVERIFY(rig.scanner.expired());
        QVERIFY(!rig.timer1.isEnabled());
        QCOMPARE(rig.timer1.interval(), 10);
    }

    // Port 2 opens but nothing answers: every rate is tried with its probe
    // wait, 56000 fails at once, and the scan goes on to 57600 and 115200.
    void portWithoutModule()
    {
        ScanRig rig;
        rig.lib.openable = {2};
        QList<int> rateAtWrite;
        rig.lib.onWrite = [&](int port, const QByteArray &data) {
            QCOMPARE(port, 2);
            QCOMPARE(data, kProbe);
            rateAtWrite << rig.lib.baudOf.value(port);
        };
        rig.start();
        QVERIFY(rig.run());

        const auto attempts = rig.attempts();
        QList<int> waits;
        QList<int> rates;
        for (const auto &a : attempts) {
            QVERIFY(!a.ok);
            if (a.port == 2) {
                rates << a.rate;
                waits << int(a.end - a.start);
            }
        }
        QCOMPARE(rates, kRates);
        QCOMPARE(waits, (QList<int>{1200, 600, 300, 150, 100, 100, 100, 100, 0, 100, 100}));
        QList<int> opened = kRates;
        opened.removeAll(56000);
        QCOMPARE(rateAtWrite, opened);

        // One attempt each on the other ports; 10 ms between attempts.
        QCOMPARE(attempts.size(), 11 + 15);
        QCOMPARE(attempts.first().start, 300u);
        for (int i = 1; i < attempts.size(); ++i)
            QCOMPARE(attempts.at(i).start, attempts.at(i - 1).end + 10);
        QCOMPARE(rig.texts().last(), QStringLiteral("检测完成!"));
        QVERIFY(rig.lib.openNow.isEmpty());
    }

    // A network port: every probe wait is longer by the round trip, and a
    // rate its server would not set is passed over, not the whole port.
    void networkPort()
    {
        ScanRig rig;
        rig.lib.openable = {2};
        rig.lib.network = {2};
        rig.lib.roundTrip[2] = 150;
        rig.lib.refusedRates = {1200};
        rig.moduleAt(2, 9600, goodReply());
        rig.start();
        QVERIFY(rig.run());

        QList<int> rates, waits;
        for (const auto &a : rig.attempts()) {
            if (a.port != 2)
                continue;
            rates << a.rate;
            waits << int(a.end - a.start);
        }
        QCOMPARE(rates, (QList<int>{300, 600, 1200, 2400, 4800, 9600}));
        QCOMPARE(waits.mid(0, 5), (QList<int>{1350, 750, 0, 300, 250}));
        QCOMPARE(rig.attempts().last().ok, true);
        QCOMPARE(rig.received, QList<QByteArray>{goodReply()});
    }

    void moduleAnswers_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("staleBytes");
        QTest::newRow("good reply at 9600") << 9600 << goodReply() << false;
        QTest::newRow("garbled reply at 9600") << 9600 << QByteArray::fromHex("FF13775A") << false;
        QTest::newRow("good reply at 1200") << 1200 << goodReply() << false;
        QTest::newRow("good reply at 115200 (last rate)") << 115200 << goodReply() << false;
        QTest::newRow("bytes left over from before the scan") << 9600 << goodReply() << true;
    }
    // Port 1 opens with nothing on it; the module sits on port 3. The answer
    // is credited to the rate it answered, though its end is reported after
    // the probe wait, and the scan ends there.
    void moduleAnswers()
    {
        QFETCH(int, rate);
        QFETCH(QByteArray, reply);
        QFETCH(bool, staleBytes);
        ScanRig rig;
        rig.lib.openable = {1, 3, 5};
        if (staleBytes) {
            // A frame gathered on port 3 that nobody took, its end still to come.
            QCOMPARE(rig.comm->OpenComm(3, 9600, 0, 0), 0);
            rig.lib.incoming[3] = QByteArray::fromHex("DEADBEEF");
            rig.vt.advance(60);
            QCOMPARE(rig.comm->DataLen(), 4);
        }
        rig.moduleAt(3, rate, reply);
        rig.start();
        QVERIFY(rig.run());

        QCOMPARE(rig.received, QList<QByteArray>{reply});
        QVERIFY(rig.portClosedAtAnswer);
        const QStringList tail = rig.texts().mid(rig.texts().size() - 4);
        QCOMPARE(tail, (QStringList{QStringLiteral("开始检测: COM-3, 波特率 = %1").arg(rate),
                                    QStringLiteral("收到: \r\n    ") + GetHEXString(reply),
                                    QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯正常").arg(rate),
                                    QStringLiteral("检测完成!")}));
        const auto attempts = rig.attempts();
        QCOMPARE(std::count_if(attempts.begin(), attempts.end(), [](const auto &a) { return a.ok; }), 1);
        // Port 1 got its full list of rates first; port 5 was never reached.
        QCOMPARE(attempts.first().port, 1);
        QCOMPARE(attempts.at(kRates.size()).port, 2);
        QCOMPARE(attempts.last().port, 3);
        // The answer is taken 300 ms after its end was reported.
        QCOMPARE(rig.timer1.interval(), 300);
        QVERIFY(!rig.timer1.isEnabled());
        QVERIFY(rig.scanner.expired());
    }

    // A listener may ask for more: the scan goes on with the port's next rate.
    void listenerMayContinue()
    {
        ScanRig rig;
        rig.lib.openable = {3};
        rig.continueOnAnswer = true;
        rig.moduleAt(3, 9600, goodReply());
        rig.start();
        QVERIFY(rig.run());

        const auto attempts = rig.attempts();
        QCOMPARE(rig.received.size(), 1);
        int answered = -1;
        for (int i = 0; i < attempts.size(); ++i)
            if (attempts.at(i).ok)
                answered = i;
        QVERIFY(answered >= 0);
        QCOMPARE(attempts.at(answered).rate, 9600);
        QCOMPARE(attempts.at(answered + 1).port, 3);
        QCOMPARE(attempts.at(answered + 1).rate, 19200);
        QCOMPARE(attempts.at(answered + 1).start, attempts.at(answered).end + 10);
        QCOMPARE(attempts.last().port, 16);
        QCOMPARE(rig.texts().last(), QStringLiteral("检测完成!"));
    }

    void chatter_data()
    {
        QTest::addColumn<int>("stopAtRate");
        QTest::newRow("never falls silent") << 0;
        QTest::newRow("falls silent as the next probe goes out") << 600;
    }
    // Port 3 chatters while it is open. An attempt that gathered bytes waits
    // once more for their end, then times out all the same; chatter that ends
    // just as the next probe goes out is no answer to that probe.
    void chatter()
    {
        QFETCH(int, stopAtRate);
        ScanRig rig;
        rig.lib.openable = {3};
        bool silent = false;
        cTimer noise;
        noise.setInterval(20);
        rig.vt.attach(noise);
        QObject::connect(&noise, &cTimer::Timer, [&] {
            if (!silent && rig.lib.openNow.contains(3))
                rig.lib.incoming[3] += char(0x55);
        });
        noise.setEnabled(true);
        rig.start();
        QObject::connect(rig.ac.get(), &cAutoComm::StartDetect,
                         [&](qint32, qint32 rate) { silent = silent || rate == stopAtRate; });
        QVERIFY(rig.run());

        QVERIFY(rig.received.isEmpty());
        QList<int> waits;
        for (const auto &a : rig.attempts()) {
            QVERIFY(!a.ok);
            if (a.port == 3)
                waits << int(a.end - a.start);
        }
        QList<int> expected;
        bool stopped = false;
        for (int rate : kRates) {
            stopped = stopped || rate == stopAtRate;
            const int wait = cAutoComm::ProbeWaitMs(kProbe.size(), rate);
            expected << (rate == 56000 ? 0 : stopped ? wait : 2 * wait + 300);
        }
        QCOMPARE(waits, expected);
    }
};

QTEST_GUILESS_MAIN(TestCAutoComm)
#include "test_cautocomm.moc"
