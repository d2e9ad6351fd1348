// Serial device servers without a server: addresses as the settings and
// the command line give them, and the Telnet COM Port Control stream a
// server sends, bounded whatever it sends.

#include "FrameCodec.h"
#include "NetAddress.h"
#include "Rfc2217Codec.h"

#include <QtTest>

namespace {
QByteArray bytes(const QString &hex)
{
    return GetByteArrForHexString(hex, QStringLiteral(" "));
}
} // namespace

class TestNetCodec : public QObject {
    Q_OBJECT

private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("rateFixed");
        QTest::newRow("raw") << "tcp://127.0.0.1:4001" << int(NetAddress::Raw) << "127.0.0.1" << 4001 << true;
        QTest::newRow("rfc2217, name, trailing slash")
            << "RFC2217://moxa-3.plant:950/" << int(NetAddress::Rfc2217) << "moxa-3.plant" << 950 << false;
        QTest::newRow("modbus-tcp, default port") << "modbus-tcp://gw" << int(NetAddress::ModbusTcp) << "gw" << 502 << true;
        QTest::newRow("IPv6 in brackets") << "tcp://[::1]:4001" << int(NetAddress::Raw) << "::1" << 4001 << true;
        QTest::newRow("device path") << "/dev/ttyUSB0" << int(NetAddress::None) << "" << 0 << false;
        QTest::newRow("raw needs a port") << "tcp://127.0.0.1" << int(NetAddress::None) << "" << 0 << false;
        QTest::newRow("port out of range") << "rfc2217://h:65536" << int(NetAddress::None) << "" << 0 << false;
        QTest::newRow("bare IPv6") << "tcp://::1:4001" << int(NetAddress::None) << "" << 0 << false;
        QTest::newRow("no host") << "tcp://:4001" << int(NetAddress::None) << "" << 0 << false;
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QString why;
        const NetAddress a = NetAddress::parse(text, &why);
        QCOMPARE(int(a.kind), kind);
        if (kind == NetAddress::None) {
            // Text that names a scheme but is unusable says why; a path says nothing.
            QCOMPARE(why.isEmpty(), !NetAddress::looksLikeNetwork(text));
            return;
        }
        QTEST(a.host, "host");
        QTEST(int(a.port), "port");
        QTEST(a.rateFixed(), "rateFixed");
        QCOMPARE(NetAddress::parse(a.toString()).port, a.port);
    }

    // What the server sends → line bytes for the port and our answers.
    void telnetStream_data()
    {
        QTest::addColumn<QString>("fromServer");
        QTest::addColumn<QString>("lineBytes");
        QTest::addColumn<QString>("replies");
        QTest::addColumn<int>("comPort");
        QTest::newRow("doubled FF is one data byte") << "01 FF FF 02" << "01 FF 02" << "" << int(Rfc2217Codec::ComPort::Unknown);
        // As ser2net greets: will echo is declined, the rest agreed already.
        QTest::newRow("ser2net greeting") << "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C"
                                          << "" << "FF FE 01" << int(Rfc2217Codec::ComPort::Accepted);
        QTest::newRow("declined once only") << "FF FB 01 FF FB 01 FF FD 18 FF FD 18" << "" << "FF FE 01 FF FC 18"
                                            << int(Rfc2217Codec::ComPort::Unknown);
        QTest::newRow("COM port refused") << "FF FE 2C" << "" << "FF FC 2C" << int(Rfc2217Codec::ComPort::Refused);
        QTest::newRow("notices between data") << "11 FF FA 2C 6B 00 FF F0 22 FF F1 33" << "11 22 33" << ""
                                              << int(Rfc2217Codec::ComPort::Unknown);
        QTest::newRow("endless subnegotiation swallows, bounded")
            << QStringLiteral("FF FA 2C ") + QString(QStringLiteral("41 ")).repeated(200) + QStringLiteral("FF F0 7E")
            << "7E" << "" << int(Rfc2217Codec::ComPort::Unknown);
    }
    void telnetStream()
    {
        QFETCH(QString, fromServer);
        Rfc2217Codec codec;
        codec.greeting();
        const QByteArray in = bytes(fromServer);
        QByteArray data;
        // One byte at a time: TCP may split the stream anywhere.
        for (char c : in)
            codec.feed(&c, 1, data);
        QTEST(GetHEXString(data), "lineBytes");
        QTEST(GetHEXString(codec.takeReplies()), "replies");
        QTEST(int(codec.comPort()), "comPort");
    }

    void settingsAcknowledged()
    {
        Rfc2217Codec codec;
        QCOMPARE(GetHEXString(Rfc2217Codec::command(Rfc2217Codec::SetBaud, 19200, 4)), QStringLiteral("FF FA 2C 01 00 00 4B 00 FF F0"));
        // A value byte of FF is doubled inside the subnegotiation too.
        QCOMPARE(GetHEXString(Rfc2217Codec::command(Rfc2217Codec::SetBaud, 0xFF, 4)), QStringLiteral("FF FA 2C 01 00 00 00 FF FF FF F0"));
        QByteArray data;
        const QByteArray ack = bytes("FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 08 FF F0");
        codec.feed(ack.constData(), ack.size(), data);
        QCOMPARE(codec.acked(Rfc2217Codec::SetBaud), 19200);
        QCOMPARE(codec.acked(Rfc2217Codec::SetDataSize), 8);
        QCOMPARE(codec.acked(Rfc2217Codec::SetControl), -1);
        QVERIFY(data.isEmpty());
    }


    // A server that loops the negotiation or never ends a subnegotiation is
    // a protocol error: nothing more reaches the line, our answers stop.
    void telnetBounds_data()
    {
        QTest::addColumn<QByteArray>("fromServer");
        QByteArray loop;
        for (int i = 0; i < 100; ++i)
            loop += bytes("FF FD 00 FF FE 00");
        QTest::newRow("DO/DONT loop") << loop + bytes("41 42");
        QTest::newRow("IAC SB without SE") << bytes("FF FA 2C 6A") + QByteArray(Rfc2217Codec::kMaxSwallowed + 10, 'A');
    }
    void telnetBounds()
    {
        QFETCH(QByteArray, fromServer);
        Rfc2217Codec codec;
        codec.greeting();
        QByteArray data, replies;
        for (char c : fromServer) {
            codec.feed(&c, 1, data);
            replies += codec.takeReplies();
        }
        QVERIFY(codec.protocolError());
        QVERIFY(data.isEmpty());
        QVERIFY(replies.size() <= 3 * Rfc2217Codec::kMaxAnswers);
        const QByteArray more = bytes("01 02 03");
        codec.feed(more.constData(), more.size(), data);
        QVERIFY(data.isEmpty());
        QVERIFY(codec.takeReplies().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNetCodec)
#include "test_netcodec.moc"
