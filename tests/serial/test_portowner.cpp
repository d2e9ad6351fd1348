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
const QMap<QString, QString> kRequest = {{"A", "00 03 00 28 00 01"}, {"B", "00 03 00 29 00 01"}, {"L", "00 03 00 28 00 02"}};
const QMap<QString, QString> kAnswer = {{"A", "00 03 02 00 FD"}, {"B", "00 03 02 00 F8"}, {"L", "00 03 04 00 FD 00 F8"}};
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
    // How the module answers its first request: "", "silent", "late",
    // "station", "length"; later requests are answered plainly.
    QString first;
    int replyDelayMs = 40;
    int requests = 0;
    QString windowLabel; // the window's exchange in progress

    Harness()
    {
        lib.openable = {1};
        comm.InitObject(poll);
        vt.attach(poll);
        vt.attach(wait);
        vt.attach(settle);
        settle.setInterval(kSettleMs);
        QObject::connect(&settle, &cTimer::Timer, [this] { Settled(); });
        QObject::connect(&owner, &cPortOwner::FrameUnasked, [this] { settle.setEnabled(false), settle.setEnabled(true); });
        lib.onWrite = [this](int, const QByteArray &data) { Answer(data); };
    }

    void Answer(const QByteArray &request)
    {
        const QString name = kRequest.key(GetHEXString(request.left(6)));
        QByteArray reply = BuildFrame(kAnswer.value(name));
        quint32 at = vt.now + replyDelayMs;
        if (requests++ == 0) {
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
        const QByteArray bytes = comm.GetData();
        if (!owner.holds(Asker::Window)) {
            log << QStringLiteral("unasked %1").arg(GetHEXString(bytes));
            return;
        }
        const Rtu::Judgement j = owner.judge(bytes);
        log << QStringLiteral("%1: %2").arg(windowLabel, Rtu::verdictText(j.verdict));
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
        x.waitOver = [this, name] { log << QStringLiteral("%1 wait over").arg(name); };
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
            log << QStringLiteral("L: %1").arg(Rtu::verdictText(owner.judge(comm.GetData()).verdict));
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

    // Steps "ms:what": what is "A", "B" (window requests), "L" (the live
    // cycle), "scan", "scan ends", "close" (the port closes), "writes fail",
    // "writes work".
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
                else if (what == QLatin1String("writes fail"))
                    lib.failing << QStringLiteral("sio_write");
                else if (what == QLatin1String("writes work"))
                    lib.failing.remove(QStringLiteral("sio_write"));
                else
                    Window(what);
            }
            for (int i = 0; i < due.size();) {
                if (due[i].first <= vt.now)
                    lib.incoming[1] += due.takeAt(i).second;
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
            << QStringList{"0:A", "100:B"} << "silent" << 40 << QStringList{"sent A", "A wait over", "sent B", "B: " + ok};
        QTest::newRow("second request after the first's wait ended")
            << QStringList{"0:A", "1200:B"} << "silent" << 40 << QStringList{"sent A", "A wait over", "sent B", "B: " + ok};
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
            << QStringList{"0:A", "10:B"} << "length" << 40 << QStringList{"sent A", "A: wrong byte count", "sent B", "B: " + ok};
        QTest::newRow("button pressed mid-scan")
            << QStringList{"0:scan", "100:A", "2000:scan ends"} << "" << 40
            << QStringList{"scan starts", "scan ends", "sent A", "A: " + ok};
        QTest::newRow("scan asked while a request awaits its reply")
            << QStringList{"0:A", "10:scan", "2000:scan ends"} << "" << 40
            << QStringList{"sent A", "A: " + ok, "scan starts", "scan ends"};
        QTest::newRow("port closed when a request's turn comes")
            << QStringList{"0:A", "10:B", "20:close"} << "silent" << 40
            << QStringList{"sent A", "A wait over", "B not sent: port not open"};
        QTest::newRow("write fails")
            << QStringList{"0:writes fail", "0:A", "5:writes work", "10:B"} << "" << 40
            << QStringList{"A not sent: write failed (result -3)", "sent B", "B: " + ok};
        // The live cycle beside each.
        QTest::newRow("button while the live request awaits its reply")
            << QStringList{"0:L", "10:A"} << "" << 40 << QStringList{"sent L", "L: " + ok, "sent A", "A: " + ok};
        QTest::newRow("live request while a button's awaits its reply")
            << QStringList{"0:A", "10:L"} << "" << 40 << QStringList{"sent A", "A: " + ok, "sent L", "L: " + ok};
        QTest::newRow("button after a silent live request's wait")
            << QStringList{"0:L", "10:A"} << "silent" << 40 << QStringList{"sent L", "L wait over", "sent A", "A: " + ok};
        QTest::newRow("live request after a button's late reply")
            << QStringList{"0:A", "10:L"} << "late" << 40
            << QStringList{"sent A", "A wait over", "sent L", "L: " + ok, lateA};
        QTest::newRow("live reply from another station")
            << QStringList{"0:L", "10:A"} << "station" << 40
            << QStringList{"sent L", "L: reply from another station", "sent A", "A: " + ok};
        QTest::newRow("live request mid-scan")
            << QStringList{"0:scan", "100:L", "2000:scan ends"} << "" << 40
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
        h.Run(steps, 5000);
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
        h.Run({"0:A", "10:B"}, 1600);
        QCOMPARE(h.log, (QStringList{"sent A", "A: reply from another station", "A wait over", "sent B", "B: valid reply"}));
    }
};

QTEST_GUILESS_MAIN(TestPortOwner)
#include "test_portowner.moc"
