// The port's owner against a scripted module on the recording fake library
// and virtual time: who sends when, which reply reaches whom, and what the
// judge says of it. The askers act as the window's (a 300 ms settle after
// each frame end, then the reply is taken) and the live cycle's (the reply
// taken at its frame end); the scanner only holds the line.

#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "VirtualTime.h"
#include "cComm.h"
#include "cPortOwner.h"
#include "cTimer.h"

#include <QtTest>

using Asker = cPortOwner::Asker;

namespace {

// Requests by name, and the module's answer to each.
// A and B read one register each (their answers have the same shape), W
// writes one (its answer is its own echo), M reads the module's number.
const QMap<QString, QString> kRequest = {{"A", "00 03 00 28 00 01"},
                                         {"B", "00 03 00 29 00 01"},
                                         {"L", "00 03 00 28 00 02"},
                                         {"W", "00 06 01 7C 00 19"},
                                         {"M", "00 03 00 21 00 01"}};
const QMap<QString, QString> kAnswer = {{"A", "00 03 02 00 FD"},
                                        {"B", "00 03 02 00 F8"},
                                        {"L", "00 03 04 00 FD 00 F8"},
                                        {"W", "00 06 01 7C 00 19"},
                                        {"M", "00 03 02 7B 06"}};
constexpr int kWaitMs = 1000;
constexpr int kSettleMs = 300;

struct Harness {
    FakeSerialLib lib;
    VirtualTime vt;
    cComm comm{lib, vt.clock()};
    cTimer poll, wait, settle;
    cPortOwner owner{comm, wait};
    QStringList log;
    // Replies due: (virtual time, bytes).
    QList<QPair<quint32, QByteArray>> due;
    // How the module answers its first request (M aside): "", "silent", "late",
    // "station", "length"; later requests are answered plainly.
    QString first;
    int replyDelayMs = 40;
    // The module says each answer again this long after the first; -1: once.
    int copyMs = -1;
    // The adapter hands back each request as it goes out.
    bool echo = false;
    // The module's number, and what it answers after a reopen: "same",
    // "other" or "silent".
    QString moduleAfter = QStringLiteral("same");
    bool reopened = false;
    bool moduleRefuses = false;
    int requests = 0;
    QString windowLabel; // the window's exchange in progress
    // Valid replies the window took: (request, reply), and when each request went.
    QList<QPair<QString, QByteArray>> taken;
    QMap<QString, quint32> sentAt;
    quint32 waitOverAt = 0;
    QList<QByteArray> passed;

    Harness()
    {
        lib.openable = {1};
        comm.InitObject(poll);
        vt.attach(poll);
        vt.attach(wait);
        vt.attach(settle);
        settle.setInterval(kSettleMs);
        QObject::connect(&settle, &cTimer::Timer, [this] { Settled(); });
        QObject::connect(&owner, &cPortOwner::FrameUnasked,
                         [this] { settle.setEnabled(false), settle.setEnabled(true); });
        lib.onWrite = [this](int, const QByteArray &data) { Answer(data); };
        QObject::connect(&owner, &cPortOwner::Passed, [this](const QByteArray &b) { passed << b; });
        QObject::connect(&owner, &cPortOwner::ModuleSent,
                         [this](const QByteArray &) { log << QStringLiteral("sent M"); });
        QObject::connect(&owner, &cPortOwner::OtherModule, [this](quint8, quint16 before, quint16 now) {
            log << QStringLiteral("other module %1, was %2").arg(now).arg(before);
        });
    }

    void Answer(const QByteArray &request)
    {
        const QString name = kRequest.key(GetHEXString(request.left(6)));
        sentAt[name] = vt.now;
        if (echo)
            due << qMakePair(vt.now + 1, request);
        QByteArray reply = BuildFrame(kAnswer.value(name));
        quint32 at = vt.now + replyDelayMs;
        if (name == QLatin1String("M") && moduleRefuses)
            reply = BuildFrame(QStringLiteral("00 83 02"));
        if (name == QLatin1String("M") && reopened) {
            if (moduleAfter == QLatin1String("silent"))
                return;
            if (moduleAfter == QLatin1String("other"))
                reply = BuildFrame(QStringLiteral("00 03 02 12 34"));
        }
        if (copyMs >= 0)
            due << qMakePair(at + copyMs, reply);
        if (name != QLatin1String("M") && requests++ == 0) {
            if (first == QLatin1String("silent"))
                return;
            if (first == QLatin1String("late"))
                at = vt.now + kWaitMs + 500;
            if (first == QLatin1String("station"))
                reply = BuildFrame(QStringLiteral("05") + kAnswer.value(name).mid(2));
            if (first == QLatin1String("length"))
                reply = BuildFrame(kAnswer.value(QStringLiteral("L")));
        }
        due << qMakePair(at, reply);
    }

    // The window's settle ended: it takes what came and judges it.
    void Settled()
    {
        settle.setEnabled(false);
        if (!owner.holds(Asker::Window)) {
            log << QStringLiteral("unasked %1").arg(GetHEXString(comm.GetData()));
            return;
        }
        const cPortOwner::Reply r = owner.TakeReply();
        const Rtu::Judgement j = r.judgement;
        log << QStringLiteral("%1: %2").arg(windowLabel, Rtu::verdictText(j.verdict));
        if (j.ok())
            taken << qMakePair(windowLabel, r.bytes);
        if (cPortOwner::answers(j))
            owner.Finish(Asker::Window);
        else
            owner.Keep(Asker::Window);
    }

    void Window(const QString &name)
    {
        cPortOwner::Exchange x;
        x.asker = Asker::Window;
        x.frame = BuildFrame(kRequest[name]);
        x.waitMs = kWaitMs;
        x.settles = true;
        x.sent = [this, name](const QByteArray &) {
            windowLabel = name;
            settle.setEnabled(false);
            log << QStringLiteral("sent %1").arg(name);
        };
        x.notSent = [this, name](const QString &why) { log << QStringLiteral("%1 not sent: %2").arg(name, why); };
        x.frameEnded = [this] { settle.setEnabled(false), settle.setEnabled(true); };
        x.waitOver = [this, name] {
            waitOverAt = vt.now;
            log << QStringLiteral("%1 wait over").arg(name);
        };
        owner.Submit(x);
    }

    void Live()
    {
        cPortOwner::Exchange x;
        x.asker = Asker::Live;
        x.frame = BuildFrame(kRequest[QStringLiteral("L")]);
        x.waitMs = kWaitMs;
        x.sent = [this](const QByteArray &) { log << QStringLiteral("sent L"); };
        x.frameEnded = [this] {
            log << QStringLiteral("L: %1").arg(Rtu::verdictText(owner.TakeReply().judgement.verdict));
            owner.Finish(Asker::Live);
        };
        x.waitOver = [this] { log << QStringLiteral("L wait over"); };
        owner.Submit(x);
    }

    void Scan()
    {
        cPortOwner::Exchange x;
        x.asker = Asker::Scanner;
        x.start = [this] { log << QStringLiteral("scan starts"); };
        owner.Submit(x);
    }

    // Steps "ms:what": what is "A", "B", "W" (window requests), "L" (the
    // live cycle), "scan", "scan ends", "close" (the port closes), "reopen"
    // (closed and opened again, as after a loss), "writes fail", "writes work".
    void Run(const QStringList &steps, quint32 untilMs)
    {
        QList<QPair<quint32, QString>> todo;
        for (const QString &s : steps)
            todo << qMakePair(s.section(QLatin1Char(':'), 0, 0).toUInt(), s.section(QLatin1Char(':'), 1));
        while (vt.now <= untilMs) {
            for (int i = 0; i < todo.size();) {
                if (todo[i].first > vt.now) {
                    ++i;
                    continue;
                }
                const QString what = todo.takeAt(i).second;
                if (what == QLatin1String("L"))
                    Live();
                else if (what == QLatin1String("scan"))
                    Scan();
                else if (what == QLatin1String("scan ends")) {
                    log << what;
                    owner.Finish(Asker::Scanner);
                } else if (what == QLatin1String("close"))
                    comm.CloseComm();
                else if (what == QLatin1String("reopen")) {
                    comm.CloseComm();
                    comm.OpenComm(1, 9600, 0, 0);
                    reopened = true;
                    owner.Reopened();
                } else if (what == QLatin1String("writes fail"))
                    lib.failing << QStringLiteral("sio_write");
                else if (what == QLatin1String("writes work"))
                    lib.failing.remove(QStringLiteral("sio_write"));
                else
                    Window(what);
            }
            for (int i = 0; i < due.size();) {
                if (due[i].first <= vt.now)
                    lib.arrive(1, due.takeAt(i).second);
                else
                    ++i;
            }
            vt.advance(1);
        }
    }
};

} // namespace

class TestPortOwner : public QObject {
    Q_OBJECT
private slots:
    void turns_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("replyDelayMs");
        QTest::addColumn<QStringList>("log");
        const QString ok = QStringLiteral("valid reply");
        const QString lateA = QStringLiteral("unasked ") + GetHEXString(BuildFrame(kAnswer["A"]));
        QTest::newRow("second request before the first reply")
            << QStringList{"0:A", "10:B"} << "" << 40 << QStringList{"sent A", "A: " + ok, "sent B", "B: " + ok};
        QTest::newRow("second request after the first reply")
            << QStringList{"0:A", "1000:B"} << "" << 40 << QStringList{"sent A", "A: " + ok, "sent B", "B: " + ok};
        QTest::newRow("second request before a silent first's wait ended")
            << QStringList{"0:A", "100:B"} << "silent" << 40
            << QStringList{"sent A", "A wait over", "sent B", "B: " + ok};
        QTest::newRow("second request after the first's wait ended")
            << QStringList{"0:A", "1200:B"} << "silent" << 40
            << QStringList{"sent A", "A wait over", "sent B", "B: " + ok};
        // Over a slow link the reply's frame ends inside the wait and settles
        // after it: it is still the first request's.
        QTest::newRow("reply settling as the wait ends")
            << QStringList{"0:A", "100:B"} << "" << 800 << QStringList{"sent A", "A: " + ok, "sent B", "B: " + ok};
        QTest::newRow("late reply after its wait")
            << QStringList{"0:A"} << "late" << 40 << QStringList{"sent A", "A wait over", lateA};
        // Another station's frame is no answer: the request's wait goes on.
        QTest::newRow("reply from another station")
            << QStringList{"0:A", "10:B"} << "station" << 40
            << QStringList{"sent A", "A: reply from another station", "A wait over", "sent B", "B: " + ok};
        QTest::newRow("reply of the wrong length")
            << QStringList{"0:A", "10:B"} << "length" << 40
            << QStringList{"sent A", "A: wrong byte count", "sent B", "B: " + ok};
        QTest::newRow("button pressed mid-scan") << QStringList{"0:scan", "100:A", "2000:scan ends"} << "" << 40
                                                 << QStringList{"scan starts", "scan ends", "sent A", "A: " + ok};
        QTest::newRow("scan asked while a request awaits its reply")
            << QStringList{"0:A", "10:scan", "2000:scan ends"} << "" << 40
            << QStringList{"sent A", "A: " + ok, "scan starts", "scan ends"};
        QTest::newRow("port closed when a request's turn comes")
            << QStringList{"0:A", "10:B", "20:close"} << "silent" << 40
            << QStringList{"sent A", "A wait over", "B not sent: port not open"};
        QTest::newRow("write fails") << QStringList{"0:writes fail", "0:A", "5:writes work", "10:B"} << "" << 40
                                     << QStringList{"A not sent: write failed (result -3)", "sent B", "B: " + ok};
        // The live cycle beside each.
        QTest::newRow("button while the live request awaits its reply")
            << QStringList{"0:L", "10:A"} << "" << 40 << QStringList{"sent L", "L: " + ok, "sent A", "A: " + ok};
        QTest::newRow("live request while a button's awaits its reply")
            << QStringList{"0:A", "10:L"} << "" << 40 << QStringList{"sent A", "A: " + ok, "sent L", "L: " + ok};
        QTest::newRow("button after a silent live request's wait")
            << QStringList{"0:L", "10:A"} << "silent" << 40
            << QStringList{"sent L", "L wait over", "sent A", "A: " + ok};
        // The late reply comes while the line is in doubt: it is logged, and
        // the live request goes once the line has been quiet long enough.
        QTest::newRow("live request after a button's late reply")
            << QStringList{"0:A", "10:L"} << "late" << 40
            << QStringList{"sent A", "A wait over", lateA, "sent L", "L: " + ok};
        QTest::newRow("live reply from another station")
            << QStringList{"0:L", "10:A"} << "station" << 40
            << QStringList{"sent L", "L: reply from another station", "sent A", "A: " + ok};
        QTest::newRow("live request mid-scan") << QStringList{"0:scan", "100:L", "2000:scan ends"} << "" << 40
                                               << QStringList{"scan starts", "scan ends", "sent L", "L: " + ok};
    }
    void turns()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, first);
        QFETCH(int, replyDelayMs);
        QFETCH(QStringList, log);
        Harness h;
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        h.first = first;
        h.replyDelayMs = replyDelayMs;
        h.Run(steps, 9000);
        if (h.log != log)
            qWarning() << h.log;
        QCOMPARE(h.log, log);
        // Every request went out on its own turn: the line never had two.
        QCOMPARE(h.lib.written.value(1).size(), log.filter(QRegularExpression("^sent ")).size());
    }

    // Another station's frame, once taken, is no answer and no reply
    // settling either: the request's wait is not given again for it, and
    // the next request goes when the first wait ends.
    void strayFrameDoesNotProlongTheWait()
    {
        Harness h;
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        h.first = QStringLiteral("station");
        h.Run({"0:A", "10:B"}, 5000);
        QCOMPARE(h.log,
                 (QStringList{"sent A", "A: reply from another station", "A wait over", "sent B", "B: valid reply"}));
        QVERIFY2(h.waitOverAt <= 1001, qPrintable(QString::number(h.waitOverAt)));
    }
    // Peers that misbehave, for the window's buttons: two reads of the same
    // shape and a write, pressed one after the other. Every value taken is
    // the module's answer to its own request, or there is none.
    void misbehavingPeers_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("copyMs");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<int>("values"); // of the three requests
        for (int copy : {1, 2, 5, 8, 20})
            QTest::addRow("module answers twice, copy %d ms later", copy) << 40 << copy << false << 3;
        // An answer within the wait is the module's; after it, none is taken,
        // neither by its request nor by the next one.
        QTest::newRow("answers 0.6 s late") << 600 << -1 << false << 3;
        for (int late : {1100, 1500, 2000, 3000})
            QTest::addRow("answers %.1f s late", late / 1000.0) << late << -1 << false << 0;
        QTest::newRow("adapter echoes every request") << 40 << -1 << true << 3;
        QTest::newRow("adapter echoes, module answers twice") << 40 << 5 << true << 3;
    }
    void misbehavingPeers()
    {
        QFETCH(int, delayMs);
        QFETCH(int, copyMs);
        QFETCH(bool, echo);
        QFETCH(int, values);
        Harness h;
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        h.replyDelayMs = delayMs;
        h.copyMs = copyMs;
        h.echo = echo;
        h.Run({"0:A", "10:B", "20:W"}, 30000);
        for (const auto &t : h.taken)
            QCOMPARE(GetHEXString(t.second), GetHEXString(BuildFrame(kAnswer[t.first])));
        QCOMPARE(h.taken.size(), values);
        QCOMPARE(h.lib.written.value(1).size(), 3);
    }

    // On a line whose bytes cross a wire, what arrives before the request
    // can have been answered is passed over, and the answer after it taken.
    void tooEarlyIsNoAnswer()
    {
        Harness h;
        h.lib.wirePaced = {1};
        h.lib.notifying = {1};
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        QVERIFY(h.owner.AnswerFloorMs(8) >= 11); // 8 characters and 3.5 of silence at 9600
        const QByteArray stray = BuildFrame(QStringLiteral("00 03 02 01 2C"));
        h.lib.onWrite = [&](int, const QByteArray &) {
            h.due << qMakePair(h.vt.now + 2, stray);
            h.due << qMakePair(h.vt.now + 30, BuildFrame(kAnswer["A"]));
        };
        h.Run({"0:A"}, 2000);
        QCOMPARE(h.log, (QStringList{"sent A", "A: valid reply"}));
        QCOMPARE(h.taken.value(0).second, BuildFrame(kAnswer["A"]));
        QCOMPARE(h.passed, QList<QByteArray>{stray});
    }

    // After a request without a valid answer the next one goes only once
    // the line has been quiet for a late answer's time on this link; where
    // the port numbers its exchanges (Modbus TCP) a late answer cannot come
    // through, and the next goes as soon as the wait has ended.
    void doubtHoldsTheNextRequest_data()
    {
        QTest::addColumn<int>("roundTripMs");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("bSentAt");
        QTest::newRow("serial line, silent") << 0 << false << "silent" << cPortOwner::kLateAnswerMs;
        QTest::newRow("network port, silent") << 200 << false << "silent" << cPortOwner::kLateAnswerMs + 400;
        QTest::newRow("numbered network port, silent") << 200 << true << "silent" << kWaitMs + 200;
        // Quiet counts from the late answer's last byte.
        QTest::newRow("serial line, late answer") << 0 << false << "late" << kWaitMs + 500 + cPortOwner::kLateAnswerMs;
        // The reply read at the first poll after it (50 ms), its frame ended
        // at the poll after 100 ms of silence (200 ms), then the settle.
        QTest::newRow("serial line, answered") << 0 << false << "" << 200 + kSettleMs;
    }
    void doubtHoldsTheNextRequest()
    {
        QFETCH(int, roundTripMs);
        QFETCH(bool, numbered);
        QFETCH(QString, first);
        QFETCH(int, bSentAt);
        Harness h;
        if (roundTripMs > 0) {
            h.lib.network = {1};
            h.lib.roundTrip[1] = roundTripMs;
        }
        if (numbered)
            h.lib.numbered = {1};
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        // A numbered answer is its request's however soon it comes.
        QCOMPARE(h.owner.AnswerFloorMs(8), numbered ? 0 : roundTripMs / 2);
        h.first = first;
        h.Run({"0:A", "10:B"}, 9000);
        QVERIFY(h.sentAt.contains("B"));
        // Within a poll period and a tick of the planned moment.
        QVERIFY2(qAbs(int(h.sentAt["B"]) - bSentAt) <= cComm::kPollMs + 1,
                 qPrintable(QStringLiteral("B sent at %1 ms, expected %2").arg(h.sentAt["B"]).arg(bSentAt)));
    }

    // The module's number is read after its first answer, and after a
    // reopen again before anything else goes to it: another module there
    // gets none of the askers' requests.
    void moduleNumberAfterReopen_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("log");
        const QStringList before{"sent A", "A: valid reply", "sent M"};
        QTest::newRow("the same module") << "same" << before + QStringList{"sent M", "sent B", "B: valid reply"};
        QTest::newRow("another module") << "other"
                                        << before +
                                               QStringList{"sent M", "other module 4660, was 31494", "B wait over"};
        QTest::newRow("no answer to the number") << "silent" << before + QStringList{"sent M", "B wait over"};
    }
    void moduleNumberAfterReopen()
    {
        QFETCH(QString, after);
        QFETCH(QStringList, log);
        Harness h;
        h.owner.setModuleRead([](quint8) { return BuildFrame(kRequest["M"]); });
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        h.moduleAfter = after;
        h.Run({"0:A", "2000:reopen", "2100:B"}, 12000);
        if (h.log != log)
            qWarning() << h.log;
        QCOMPARE(h.log, log);
        quint16 id = 0;
        QVERIFY(h.owner.moduleAt(0, id));
        QCOMPARE(id, quint16(0x7B06));
        // B went only to the module that showed its number.
        QCOMPARE(h.sentAt.contains("B"), after == QLatin1String("same"));
    }
    // A module without the number's register refuses it once; it is not
    // asked again after every answer.
    void moduleNumberRefusedIsAskedOnce()
    {
        Harness h;
        h.owner.setModuleRead([](quint8) { return BuildFrame(kRequest["M"]); });
        h.moduleRefuses = true;
        QCOMPARE(h.comm.OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        h.Run({"0:A", "1000:B", "2000:A"}, 4000);
        QCOMPARE(h.log, (QStringList{"sent A", "A: valid reply", "sent M", "sent B", "B: valid reply", "sent A",
                                     "A: valid reply"}));
        quint16 id = 0;
        QVERIFY(!h.owner.moduleAt(0, id));
    }
};

QTEST_GUILESS_MAIN(TestPortOwner)
#include "test_portowner.moc"
