// The frame codec against published CRC check values and the hex forms the
// tool writes and reads.
#include "FrameCodec.h"
#include "TestEnv.h"

#include <QtTest>

namespace {
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("nums");
        QTest::addColumn<int>("crcL");
        QTest::addColumn<int>("crcH");
        QTest::newRow("check value 123456789") << QByteArray("123456789") << 9 << 0x37 << 0x4B;
        QTest::newRow("read one register") << bytes("010300000001") << 6 << 0x84 << 0x0A;
        QTest::newRow("auto-find probe") << bytes("000300000005") << 6 << 0x84 << 0x18;
        QTest::newRow("only the first Nums bytes") << bytes("000300000005FFFF") << 6 << 0x84 << 0x18;
        QTest::newRow("Nums 0") << bytes("0103") << 0 << 0xFF << 0xFF;
        QTest::newRow("Nums negative") << bytes("0103") << -5 << 0xFF << 0xFF;
    }
    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, nums);
        QFETCH(int, crcL);
        QFETCH(int, crcH);
        quint8 lo = 0, hi = 0;
        GetCRC(data, static_cast<qint16>(nums), lo, hi);
        QCOMPARE(int(lo), crcL);
        QCOMPARE(int(hi), crcH);
    }

    void checkCrc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("nums");
        QTest::addColumn<bool>("ok");
        const QByteArray good = bytes("010300000001840A");
        QTest::newRow("good frame") << good << 8 << true;
        QTest::newRow("CRC bytes swapped") << bytes("0103000000010A84") << 8 << false;
        QTest::newRow("one data byte changed") << bytes("010300000003840A") << 8 << false;
        QTest::newRow("Nums 0") << good << 0 << false;
        QTest::newRow("Nums 1") << good << 1 << false;
        QTest::newRow("Nums 2 on a 2-byte array that is its own CRC") << bytes("FFFF") << 2 << false;
        QTest::newRow("garbage after the counted bytes ignored") << good + bytes("1234") << 8 << true;
        QTest::newRow("garbage before the frame") << bytes("00") + good << 9 << false;
        QTest::newRow("two frames joined") << good + good << 16 << false;
        // Three bytes: the CRC of byte 0 against bytes 1 and 2.
        quint8 lo = 0, hi = 0;
        GetCRC(bytes("01"), 1, lo, hi);
        QByteArray three = bytes("01");
        three.append(char(lo)).append(char(hi));
        QTest::newRow("3-byte frame") << three << 3 << true;
    }
    void checkCrc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, nums);
        QFETCH(bool, ok);
        QCOMPARE(CheckCRC(data, static_cast<qint16>(nums)), ok);
    }

    void countBeyondData()
    {
        quint8 lo = 0, hi = 0;
        QVERIFY_THROWS_EXCEPTION(CodecError, GetCRC(bytes("0103"), 3, lo, hi));
        QVERIFY_THROWS_EXCEPTION(CodecError, CheckCRC(bytes("0103"), 3));
    }

    void hexString_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QTest::newRow("three bytes") << bytes("000AFF") << "00 0A FF";
        QTest::newRow("one byte") << bytes("0A") << "0A";
        QTest::newRow("no bytes") << QByteArray() << "";
        QTest::newRow("upper case") << bytes("7cabcdef") << "7C AB CD EF";
    }
    void hexString()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        QCOMPARE(GetHEXString(data), text);
    }

    // Accepted forms give bytes; rejected forms throw (expected empty).
    void parseHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("blanks at both ends") << "  00 03 00 28 00 01  " << bytes("000300280001") << true;
        QTest::newRow("lower case") << "03 01 7c" << bytes("03017C") << true;
        QTest::newRow("mixed case") << "aB Cd" << bytes("ABCD") << true;
        QTest::newRow("single digits") << "0 3" << bytes("0003") << true;
        QTest::newRow("leading zero, three digits") << "0FF" << bytes("FF") << true;
        QTest::newRow("two blanks in a row") << "00  03" << QByteArray() << false;
        QTest::newRow("not a hex digit") << "0G" << QByteArray() << false;
        QTest::newRow("above FF") << "100" << QByteArray() << false;
        QTest::newRow("tab is no blank") << "\t00 03" << QByteArray() << false;
        QTest::newRow("trailing line break") << "00 03\r\n" << QByteArray() << false;
        QTest::newRow("sign") << "-1" << QByteArray() << false;
        QTest::newRow("empty text") << "" << QByteArray() << false;
        QTest::newRow("only blanks") << "   " << QByteArray() << false;
    }
    void parseHex()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(bool, accepted);
        if (accepted)
            QCOMPARE(GetByteArrForHexString(text, QStringLiteral(" ")), expected);
        else
            QVERIFY_THROWS_EXCEPTION(CodecError, GetByteArrForHexString(text, QStringLiteral(" ")));
    }

    void buildFrame()
    {
        QCOMPARE(BuildFrame(QStringLiteral("00 03 00 00 00 05")), bytes("0003000000058418"));
        QCOMPARE(BuildFrame(QStringLiteral("01 03 00 00 00 01")), bytes("010300000001840A"));
        const QByteArray f = BuildFrame(QStringLiteral("00 03 01 7c 00 01"));
        QCOMPARE(f.left(6), bytes("0003017C0001"));
        QVERIFY(CheckCRC(f, static_cast<qint16>(f.size())));
        QVERIFY_THROWS_EXCEPTION(CodecError, BuildFrame(QStringLiteral("00 3G")));
    }

    void longList()
    {
        const QVector<qint32> rates =
            ParseLongList(QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200"));
        QCOMPARE(rates.size(), 11);
        QCOMPARE(rates.first(), 300);
        QCOMPARE(rates.at(8), 56000);
        QCOMPARE(rates.last(), 115200);
        QCOMPARE(ParseLongList(QStringLiteral("-2147483648")), QVector<qint32>{std::numeric_limits<qint32>::min()});
        QVERIFY_THROWS_EXCEPTION(CodecError, ParseLongList(QStringLiteral("300,,600")));
        QVERIFY_THROWS_EXCEPTION(CodecError, ParseLongList(QStringLiteral("2147483648")));
    }
};

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
