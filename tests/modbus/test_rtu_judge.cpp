// The judge of RTU replies and the requests it judges them against: what a
// frame must be to be the answer, and how much of a byte stream a reply takes.
#include "FrameCodec.h"
#include "RtuJudge.h"

#include <QtTest>

namespace {

// "r ADDRESS COUNT" or "w ADDRESS VALUE", to station 1.
Rtu::Request requestOf(const QString &text)
{
    const QStringList r = text.split(QLatin1Char(' '));
    return r[0] == QLatin1String("r") ? Rtu::Request::read(1, r[1].toUShort(), r[2].toInt())
                                      : Rtu::Request::write(1, r[1].toUShort(), r[2].toUShort());
}

} // namespace

class TestRtuJudge : public QObject {
    Q_OBJECT
private slots:
    // The judge of replies: a frame is a value only as the answer to the
    // request it follows. Replies as hex without their CRC (added here),
    // unless "raw" (sent as given).
    void judge_data()
    {
        QTest::addColumn<QString>("request"); // "r ADDRESS COUNT" or "w ADDRESS VALUE", station 1
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("values");
        using V = Rtu::Verdict;
        QTest::newRow("read, two words") << "r 40 2" << "01 03 04 00 FD 00 F8" << false << int(V::Ok) << "253 248";
        QTest::newRow("nothing") << "r 40 2" << "" << true << int(V::Silent) << "";
        QTest::newRow("cut short") << "r 40 2" << "01 03 04 00 FD" << true << int(V::Short) << "";
        QTest::newRow("bad CRC") << "r 40 1" << "01 03 02 00 FD 00 00" << true << int(V::BadCrc) << "";
        QTest::newRow("another station") << "r 40 1" << "02 03 02 00 FD" << false << int(V::OtherStation) << "";
        QTest::newRow("another function") << "r 40 1" << "01 04 02 00 FD" << false << int(V::OtherFunction) << "";
        QTest::newRow("one word for two") << "r 40 2" << "01 03 02 00 FD" << false << int(V::ByteCount) << "";
        QTest::newRow("exception") << "r 40 1" << "01 83 02" << false << int(V::Exception) << "";
        QTest::newRow("bytes after the reply") << "r 40 1" << "01 03 02 00 FD" << false << int(V::Long) << "";
        QTest::newRow("write echoed") << "w 380 5" << "01 06 01 7C 00 05" << false << int(V::Ok) << "";
        QTest::newRow("write echoes another value") << "w 380 5" << "01 06 01 7C 00 06" << false << int(V::Echo) << "";
        QTest::newRow("write echoes another address")
            << "w 380 5" << "01 06 01 7D 00 05" << false << int(V::Echo) << "";
        QTest::newRow("write refused") << "w 380 5" << "01 86 03" << false << int(V::Exception) << "";
    }
    void judge()
    {
        QFETCH(QString, request);
        QFETCH(QString, reply);
        QFETCH(bool, raw);
        const QStringList r = request.split(QLatin1Char(' '));
        const Rtu::Request req = requestOf(request);
        QByteArray frame = reply.isEmpty() ? QByteArray()
                           : raw           ? GetByteArrForHexString(reply, QStringLiteral(" "))
                                           : BuildFrame(reply);
        if (QByteArray(QTest::currentDataTag()) == "bytes after the reply")
            frame += '\0';
        const Rtu::Judgement j = Rtu::judge(req, frame);
        QTEST(int(j.verdict), "verdict");
        QStringList words;
        for (quint16 w : j.values)
            words << QString::number(w);
        QTEST(words.join(QLatin1Char(' ')), "values");
        if (j.verdict == Rtu::Verdict::Exception)
            QCOMPARE(j.exceptionCode, r[0] == QLatin1String("r") ? 2 : 3);
    }

    // How much of a byte stream is read for the reply to a request, from the
    // bytes that have come so far: an exception's five, a read's byte count
    // (whatever it says; the judge then refuses a count not asked for),
    // else the whole reply the request calls for.
    void replyLength_data()
    {
        QTest::addColumn<QString>("request"); // as in judge
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("length");
        QTest::newRow("read, nothing yet") << "r 40 2" << QByteArray() << 9;
        QTest::newRow("read, station and function") << "r 40 2" << QByteArray::fromHex("0103") << 9;
        QTest::newRow("read, its byte count") << "r 40 2" << QByteArray::fromHex("010304") << 9;
        QTest::newRow("read, a byte count not asked") << "r 40 2" << QByteArray::fromHex("010310") << 21;
        QTest::newRow("read, another function") << "r 40 2" << QByteArray::fromHex("010410") << 9;
        QTest::newRow("read refused") << "r 40 2" << QByteArray::fromHex("0183") << 5;
        QTest::newRow("write") << "w 380 5" << QByteArray::fromHex("0106") << 8;
        QTest::newRow("write refused") << "w 380 5" << QByteArray::fromHex("0186") << 5;
        QTest::newRow("write, the read's exception") << "w 380 5" << QByteArray::fromHex("0183") << 8;
    }
    void replyLength()
    {
        QFETCH(QString, request);
        QFETCH(QByteArray, head);
        QTEST(Rtu::replyLength(requestOf(request), head), "length");
    }

    // The requests as they go on the wire, CRC low byte first, and as -v
    // shows them.
    void requestFrames()
    {
        const QByteArray read = Rtu::Request::read(0, 0x28, 1).frame();
        QCOMPARE(read, BuildFrame(QStringLiteral("00 03 00 28 00 01")));
        QCOMPARE(Rtu::frameText(read, '[', ']'), QByteArray("[00][03][00][28][00][01][05][D3]"));
        QCOMPARE(Rtu::Request::write(1, 0x17C, 5).frame(), BuildFrame(QStringLiteral("01 06 01 7C 00 05")));
        QCOMPARE(Rtu::frameText(QByteArray::fromHex("0103"), '<', '>'), QByteArray("<01><03>"));
    }
};

QTEST_GUILESS_MAIN(TestRtuJudge)
#include "test_rtu_judge.moc"
