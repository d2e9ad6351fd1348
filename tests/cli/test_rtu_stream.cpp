// RTU frames over a byte stream judged by time as well as by shape, on a
// virtual clock: bytes arrive when the script says, waits move the clock.

#include "FrameCodec.h"
#include "RtuStream.h"

#include <QtTest>

using namespace Cli;
using Rtu::Verdict;

namespace {

// Bytes that arrive at given times (µs on the virtual clock) and requests
// that go out at once.
struct Line {
    qint64 now = 1000000;
    QList<QPair<qint64, QByteArray>> arrivals;
    QList<QByteArray> written;

    void at(qint64 ms, const QByteArray &bytes) { arrivals << qMakePair(now + ms * 1000, bytes); }
    RtuStream::Bytes bytes()
    {
        RtuStream::Bytes b;
        b.now = [this] { return now; };
        b.read = [this](char *buf, int len) {
            if (arrivals.isEmpty() || arrivals.first().first > now)
                return 0;
            QByteArray &chunk = arrivals.first().second;
            const int n = qMin(len, static_cast<int>(chunk.size()));
            memcpy(buf, chunk.constData(), static_cast<size_t>(n));
            chunk.remove(0, n);
            if (chunk.isEmpty())
                arrivals.removeFirst();
            return n;
        };
        b.wait = [this](int ms) {
            const qint64 until = now + qint64(ms) * 1000;
            now = arrivals.isEmpty() ? until : qMin(until, qMax(now, arrivals.first().first));
            return true;
        };
        b.write = [this](const QByteArray &frame) {
            written << frame;
            return true;
        };
        return b;
    }
};

QByteArray frame(const char *body)
{
    return BuildFrame(QString::fromLatin1(body));
}

LineParams params()
{
    LineParams p;
    p.port = p.device = QStringLiteral("/dev/ttyX");
    return p;
}

const Rtu::Request kReadCh1 = Rtu::Request::read(0, 0x28, 1);
const Rtu::Request kReadOffset = Rtu::Request::read(0, 0x17C, 1);
const Rtu::Request kWrite = Rtu::Request::write(0, 0x17C, 5);

} // namespace

class TestRtuStream : public QObject {
    Q_OBJECT

private slots:
    // One request and what comes back: the reply is the bytes that could be
    // its answer, ended by the length it implies.
    void receive_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QList<int>>("times"); // ms after the write, one per piece
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("echoed");
        QTest::addColumn<bool>("early");
        const QByteArray ch1 = frame("00 03 02 00 FD");
        const QByteArray other = frame("00 03 02 01 23"); // the module temperature's answer
        const QByteArray writeAnswer = kWrite.frame();
        QTest::newRow("the answer") << false << false << QList<int>{10} << QList<QByteArray>{ch1} << int(Verdict::Ok)
                                    << false << false;
        QTest::newRow("nothing") << false << false << QList<int>{} << QList<QByteArray>{} << int(Verdict::Silent)
                                 << false << false;
        QTest::newRow("a read handed back, then the answer")
            << false << false << QList<int>{0, 10} << QList<QByteArray>{kReadCh1.frame(), ch1} << int(Verdict::Ok)
            << true << false;
        QTest::newRow("a read handed back late, then the answer")
            << false << true << QList<int>{20, 30} << QList<QByteArray>{kReadCh1.frame(), ch1} << int(Verdict::Ok)
            << true << false;
        QTest::newRow("a write handed back at once, then the answer")
            << true << false << QList<int>{0, 10} << QList<QByteArray>{kWrite.frame(), writeAnswer} << int(Verdict::Ok)
            << true << false;
        QTest::newRow("a write's answer")
            << true << false << QList<int>{10} << QList<QByteArray>{writeAnswer} << int(Verdict::Ok) << false << false;
        QTest::newRow("a write handed back at once, no answer")
            << true << false << QList<int>{0} << QList<QByteArray>{kWrite.frame()} << int(Verdict::Silent) << true
            << false;
        QTest::newRow("too early to be its answer, then the answer")
            << false << false << QList<int>{1, 10} << QList<QByteArray>{other, ch1} << int(Verdict::Ok) << false
            << true;
        QTest::newRow("too early and nothing after")
            << false << false << QList<int>{2} << QList<QByteArray>{other} << int(Verdict::Silent) << false << true;
        QTest::newRow("split by 200 ms on a network link")
            << false << true << QList<int>{10, 210} << QList<QByteArray>{ch1.left(3), ch1.mid(3)} << int(Verdict::Ok)
            << false << false;
        QTest::newRow("split by 200 ms on the line")
            << false << false << QList<int>{10, 210} << QList<QByteArray>{ch1.left(3), ch1.mid(3)}
            << int(Verdict::Short) << false << false;
        QTest::newRow("an exception") << false << false << QList<int>{10} << QList<QByteArray>{frame("00 83 02")}
                                      << int(Verdict::Exception) << false << false;
    }
    void receive()
    {
        QFETCH(bool, write);
        QFETCH(bool, network);
        QFETCH(QList<int>, times);
        QFETCH(QList<QByteArray>, pieces);
        Line line;
        RtuStream stream(params(), network, line.bytes());
        const Rtu::Request request = write ? kWrite : kReadCh1;
        QVERIFY(stream.send(request));
        for (int i = 0; i < times.size(); ++i)
            line.at(times[i], pieces[i]);
        Reply reply;
        QVERIFY(stream.receive(request, reply));
        QTEST(int(reply.judgement.verdict), "verdict");
        QTEST(!reply.echoed.isEmpty(), "echoed");
        QTEST(!reply.early.isEmpty(), "early");
        if (reply.judgement.ok() && !write)
            QCOMPARE(reply.judgement.values, QVector<quint16>{253});
    }

    // What comes after an answer (a second copy) is passed over before the
    // next request, which waits for the line to be quiet again before it goes.
    void copyPassedOver()
    {
        Line line;
        RtuStream stream(params(), false, line.bytes());
        QVERIFY(stream.send(kReadCh1));
        const QByteArray ch1 = frame("00 03 02 00 FD");
        line.at(10, ch1 + ch1.left(2));
        line.at(12, ch1.mid(2));
        Reply reply;
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Ok);
        const qint64 copyEnd = line.now + 2000;
        QByteArray passed;
        QVERIFY(stream.settle(passed));
        QCOMPARE(passed, ch1);
        QVERIFY(stream.send(kReadCh1));
        QVERIFY2(line.now >= copyEnd + LinkTimes::quietUs(), "quiet after the copy's last byte");
    }

    // After a try without an answer the next request waits until an answer
    // to it comes (put down to it) or its doubt runs out; a reply that comes
    // while an earlier, other request may still be answered is no value.
    void doubt()
    {
        Line line;
        LineParams p = params();
        RtuStream stream(p, true, line.bytes());
        const QByteArray ch1 = frame("00 03 02 00 FD");
        // A link 0.7 s each way: the answer after the wait is late.
        QVERIFY(stream.send(kReadCh1));
        const qint64 sent = line.now;
        line.at(1400, ch1);
        Reply reply;
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Silent);
        LateReply late;
        QVERIFY(stream.passOverLate(late));
        QVERIFY(late.came);
        QCOMPARE(late.shown, ch1);
        QVERIFY(line.now < sent + 1500 * 1000);
        // The wait now fits the link.
        QVERIFY2(stream.times().replyWaitMs() >= p.timeoutMs + 1400,
                 qPrintable(QString::number(stream.times().replyWaitMs())));
        QVERIFY(stream.send(kReadCh1));
        line.at(1400, ch1);
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Ok);

        // Nothing comes: the doubt runs out, then the line is believed again.
        QVERIFY(stream.send(kReadOffset));
        const qint64 silentAt = line.now;
        QVERIFY(stream.receive(kReadOffset, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Silent);
        QVERIFY(stream.passOverLate(late));
        QVERIFY(!late.came);
        QVERIFY(line.now >= silentAt + stream.times().doubtUs());
        QVERIFY(stream.send(kReadCh1));
        line.at(1400, ch1);
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Ok);
    }
    void doubtOfAnotherRequest()
    {
        Line line;
        RtuStream stream(params(), false, line.bytes());
        Reply reply;
        QVERIFY(stream.send(kReadOffset));
        QVERIFY(stream.receive(kReadOffset, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Silent);
        // Sent at once, without waiting out the doubt: the module
        // temperature's late answer has the shape of this one's.
        QVERIFY(stream.send(kReadCh1));
        line.at(10, frame("00 03 02 01 23"));
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::InDoubt);
        QVERIFY(reply.judgement.values.isEmpty());
        // The same request again: whichever try's answer it is, it says the same.
        Line again;
        RtuStream retry(params(), false, again.bytes());
        QVERIFY(retry.send(kReadCh1));
        QVERIFY(retry.receive(kReadCh1, reply));
        QVERIFY(retry.send(kReadCh1));
        again.at(10, frame("00 03 02 00 FD"));
        QVERIFY(retry.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Ok);
    }

    // Only where a copy of the last answer would pass for the next one's
    // does the next request wait for quiet: a copy that names another
    // station or byte count is refused by the judge anyway.
    void copyQuietWhereACopyWouldPass_data()
    {
        QTest::addColumn<int>("station");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("waits");
        QTest::newRow("the same request") << 0 << 1 << true;
        QTest::newRow("another register of the same size") << 0 << 1 << true;
        QTest::newRow("two registers") << 0 << 2 << false;
        QTest::newRow("another station") << 3 << 1 << false;
        QTest::newRow("the same size after another answer") << 0 << 1 << true;
    }
    void copyQuietWhereACopyWouldPass()
    {
        QFETCH(int, station);
        QFETCH(int, count);
        Line line;
        RtuStream stream(params(), false, line.bytes());
        QVERIFY(stream.send(kReadCh1));
        line.at(10, frame("00 03 02 00 FD"));
        Reply reply;
        QVERIFY(stream.receive(kReadCh1, reply));
        QCOMPARE(reply.judgement.verdict, Verdict::Ok);
        const qint64 answeredAt = line.now;
        QByteArray passed;
        QVERIFY(stream.settle(passed));
        const bool between = QByteArray(QTest::currentDataTag()).endsWith("after another answer");
        if (between) {
            // Two registers in between: a copy of the first answer may still come.
            const Rtu::Request both = Rtu::Request::read(0, 0x28, 2);
            QVERIFY(stream.send(both));
            line.at(5, frame("00 03 04 00 FD 00 F8"));
            QVERIFY(stream.receive(both, reply));
            QCOMPARE(reply.judgement.verdict, Verdict::Ok);
            QVERIFY(stream.settle(passed));
        }
        QVERIFY(stream.send(Rtu::Request::read(station, 0x17C, count)));
        QTEST(line.now >= answeredAt + LinkTimes::quietUs(), "waits");
        if (!between)
            QVERIFY(line.now < answeredAt + LinkTimes::quietUs() + 1000);
    }

    // The link's figures: waits and doubt from its measured round trips,
    // bounded.
    void times_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<int>("handshakeMs");
        QTest::addColumn<int>("slowestMs");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("doubtMs");
        QTest::addColumn<bool>("valid");
        QTest::newRow("line, nothing measured") << false << 0 << 0 << 500 << 1000 << false;
        QTest::newRow("line, a slow answer") << false << 0 << 900 << 500 << 1800 << true;
        QTest::newRow("network, no answer yet")
            << true << 40 << 0 << 540 << 2 * (540 + LinkTimes::kUnknownRoundTripMs) << false;
        QTest::newRow("network, handshake") << true << 40 << 0 << 540 << 1080 << true;
        QTest::newRow("network, 0.55 s each way") << true << 0 << 1100 << 1600 << 3200 << true;
        QTest::newRow("network, bounded")
            << true << 0 << 60000 << 500 + LinkTimes::kRoundTripCapMs << 2 * (500 + LinkTimes::kRoundTripCapMs) << true;
    }
    void times()
    {
        QFETCH(bool, network);
        QFETCH(int, handshakeMs);
        QFETCH(int, slowestMs);
        LinkTimes t(params(), network);
        t.setHandshakeMs(handshakeMs);
        QFETCH(bool, valid);
        t.answered(qint64(slowestMs) * 1000, valid);
        QTEST(t.replyWaitMs(), "waitMs");
        QTEST(static_cast<int>(t.doubtUs() / 1000), "doubtMs");
        // No reply begins before 3.5 characters and one more after the write (9600 8N1).
        QCOMPARE(t.earliestUs(0), qint64(3646 + 1041));
    }
};

QTEST_GUILESS_MAIN(TestRtuStream)
#include "test_rtu_stream.moc"
