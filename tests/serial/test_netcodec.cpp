// Serial device servers without a server: addresses as the settings and
// the command line give them, each scheme's row, the Telnet COM Port
// Control stream a server sends, bounded whatever it sends, and a Modbus TCP
// gateway's frames against the RTU frames the window sends and expects.

#include "FrameCodec.h"
#include "ModbusTcpFraming.h"
#include "NetAddress.h"
#include "NetPort.h"
#include "NetScheme.h"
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
        QTest::addColumn<int>("unit");
        QTest::newRow("raw") << "tcp://127.0.0.1:4001" << int(NetAddress::Raw) << "127.0.0.1" << 4001 << true << 0;
        QTest::newRow("rfc2217, name, trailing slash")
            << "RFC2217://moxa-3.plant:950/" << int(NetAddress::Rfc2217) << "moxa-3.plant" << 950 << false << 0;
        QTest::newRow("modbus-tcp, default port")
            << "modbus-tcp://gw" << int(NetAddress::ModbusTcp) << "gw" << 502 << true << 0;
        QTest::newRow("IPv6 in brackets") << "tcp://[::1]:4001" << int(NetAddress::Raw) << "::1" << 4001 << true << 0;
        QTest::newRow("device path") << "/dev/ttyUSB0" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("raw needs a port") << "tcp://127.0.0.1" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("port out of range") << "rfc2217://h:65536" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("bare IPv6") << "tcp://::1:4001" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("no host") << "tcp://:4001" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("modbus-tcp, unit")
            << "modbus-tcp://10.0.0.7:1502/3" << int(NetAddress::ModbusTcp) << "10.0.0.7" << 1502 << true << 3;
        QTest::newRow("modbus-tcp, unit, default port")
            << "modbus-tcp://[fe80::1]/255" << int(NetAddress::ModbusTcp) << "fe80::1" << 502 << true << 255;
        QTest::newRow("modbus-tcp, unit out of range")
            << "modbus-tcp://gw/256" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("modbus-tcp, unit not a number")
            << "modbus-tcp://gw:502/x" << int(NetAddress::None) << "" << 0 << false << 0;
        QTest::newRow("a unit on a serial server")
            << "tcp://h:4001/3" << int(NetAddress::None) << "" << 0 << false << 0;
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
        QTEST(a.unit, "unit");
        const NetAddress again = NetAddress::parse(a.toString());
        QCOMPARE(again.port, a.port);
        QCOMPARE(again.unit, a.unit);
    }

    // Each scheme's row against the addresses it stands for: a row that
    // does not parse its own form, is shadowed by another's prefix, has no
    // port to open by, leaves vk83ctl's line options without a word, or
    // has no port in the window's library shows here.
    void schemes_data()
    {
        QTest::addColumn<int>("row");
        int i = 0;
        for (const NetScheme &s : NetScheme::all())
            QTest::newRow(s.prefix) << i++;
    }
    void schemes()
    {
        QFETCH(int, row);
        const NetScheme &s = NetScheme::all().begin()[row];
        const QString prefix = QLatin1String(s.prefix);
        QVERIFY(QLatin1String(s.form).startsWith(prefix));

        QString why;
        const NetAddress a = NetAddress::parse(QLatin1String(s.example), &why);
        QVERIFY2(a.isNetwork(), qPrintable(why));
        QCOMPARE(a.scheme, &s);
        QCOMPARE(a.kind, s.kind);
        const NetAddress again = NetAddress::parse(a.toString());
        QCOMPARE(again.scheme, &s);
        QCOMPARE(again.host, a.host);
        QCOMPARE(again.port, a.port);
        QCOMPARE(again.unit, a.unit);
        QCOMPARE(NetAddress::parse(prefix.toUpper() + QStringLiteral("h:1")).scheme, &s);

        // Without a port: the row's default, or an error that says so.
        const NetAddress bare = NetAddress::parse(prefix + QStringLiteral("h"), &why);
        if (s.defaultPort) {
            QCOMPARE(bare.port, s.defaultPort);
        } else {
            QVERIFY(!bare.isNetwork());
            QVERIFY(why.contains(QLatin1String("no port number")));
        }
        const NetAddress unit = NetAddress::parse(prefix + QStringLiteral("h:1/7"));
        QCOMPARE(unit.isNetwork(), s.unitPath);
        if (s.unitPath)
            QCOMPARE(unit.unit, 7);

        // A line we do not set has a note for the options that cannot set it.
        QCOMPARE(s.lineOptionsNote == nullptr, s.line == NetScheme::Line::Ours);
        if (s.lineOptionsNote)
            QVERIFY(QLatin1String(s.lineOptionsNote).contains(QLatin1String("%1")));
        const QString help = s.helpLine();
        QVERIFY(!help.isEmpty());
        QVERIFY2(!help.contains(QLatin1Char('{')), qPrintable(help));
        // libmodbus speaks only MBAP: a gateway row carries Modbus TCP.
        if (s.carrier == NetScheme::Carrier::Gateway)
            QCOMPARE(s.kind, NetAddress::ModbusTcp);
        QVERIFY(NetPort::make(a) != nullptr);
    }

    // What the server sends → line bytes for the port and our answers.
    void telnetStream_data()
    {
        QTest::addColumn<QString>("fromServer");
        QTest::addColumn<QString>("lineBytes");
        QTest::addColumn<QString>("replies");
        QTest::addColumn<int>("comPort");
        QTest::newRow("doubled FF is one data byte")
            << "01 FF FF 02" << "01 FF 02" << "" << int(Rfc2217Codec::ComPort::Unknown);
        // As ser2net greets: will echo is declined, the rest agreed already.
        QTest::newRow("ser2net greeting") << "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C"
                                          << "" << "FF FE 01" << int(Rfc2217Codec::ComPort::Accepted);
        QTest::newRow("declined once only") << "FF FB 01 FF FB 01 FF FD 18 FF FD 18" << "" << "FF FE 01 FF FC 18"
                                            << int(Rfc2217Codec::ComPort::Unknown);
        QTest::newRow("COM port refused") << "FF FE 2C" << "" << "FF FC 2C" << int(Rfc2217Codec::ComPort::Refused);
        QTest::newRow("notices between data")
            << "11 FF FA 2C 6B 00 FF F0 22 FF F1 33" << "11 22 33" << "" << int(Rfc2217Codec::ComPort::Unknown);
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

    // The window's RTU request to unit 3 of a gateway, and what comes back
    // (split anywhere) as the RTU frame the window judges: the request's
    // own station and a CRC. Answers under another transaction id or unit,
    // and a second one, are passed over; a stream that is not Modbus TCP
    // breaks the port.
    void modbusTcpFrames_data()
    {
        QTest::addColumn<QString>("fromGateway"); // after the request went out as transaction 1
        QTest::addColumn<QString>("rtu");
        QTest::addColumn<int>("passedOver");
        QTest::addColumn<bool>("broken");
        QTest::newRow("the answer") << "00 01 00 00 00 05 03 03 02 00 FD" << "00 03 02 00 FD" << 0 << false;
        QTest::newRow("gateway: no path") << "00 01 00 00 00 03 03 83 0A" << "00 83 0A" << 0 << false;
        QTest::newRow("gateway: no answer from the station")
            << "00 01 00 00 00 03 03 83 0B" << "00 83 0B" << 0 << false;
        QTest::newRow("a late answer, then the answer")
            << "00 00 00 00 00 05 03 03 02 00 11 00 01 00 00 00 05 03 03 02 00 FD" << "00 03 02 00 FD" << 1 << false;
        QTest::newRow("a stranger's transaction") << "12 34 00 00 00 05 03 03 02 00 FD" << "" << 1 << false;
        QTest::newRow("another unit") << "00 01 00 00 00 05 07 03 02 00 FD" << "" << 1 << false;
        QTest::newRow("answered twice") << "00 01 00 00 00 05 03 03 02 00 FD 00 01 00 00 00 05 03 03 02 00 FE"
                                        << "00 03 02 00 FD" << 1 << false;
        QTest::newRow("half an answer") << "00 01 00 00 00 05 03 03 02" << "" << 0 << false;
        QTest::newRow("not Modbus") << "00 01 00 01 00 05 03 03 02 00 FD" << "" << 0 << true;
        QTest::newRow("a length no frame has") << "00 01 00 00 01 00 03 03" << "" << 0 << true;
    }
    void modbusTcpFrames()
    {
        QFETCH(QString, fromGateway);
        ModbusTcpFraming mbap(3);
        const QByteArray request = BuildFrame(QStringLiteral("00 03 00 28 00 01"));
        QCOMPARE(GetHEXString(mbap.request(request)), QStringLiteral("00 01 00 00 00 06 03 03 00 28 00 01"));
        const QByteArray in = bytes(fromGateway);
        QByteArray frames;
        for (char c : in)
            frames += mbap.feed(QByteArray(1, c));
        QFETCH(QString, rtu);
        const QByteArray want = rtu.isEmpty() ? QByteArray() : BuildFrame(rtu);
        QCOMPARE(GetHEXString(frames), GetHEXString(want));
        QTEST(mbap.passedOver(), "passedOver");
        QTEST(mbap.broken(), "broken");
    }

    // Each request is numbered afresh; what a module would not take is not sent.
    void modbusTcpRequests()
    {
        ModbusTcpFraming mbap(255);
        QCOMPARE(GetHEXString(mbap.request(BuildFrame(QStringLiteral("00 06 00 30 00 05")))),
                 QStringLiteral("00 01 00 00 00 06 FF 06 00 30 00 05"));
        QCOMPARE(GetHEXString(mbap.request(BuildFrame(QStringLiteral("00 10 00 30 00 02 04 00 01 00 02")))),
                 QStringLiteral("00 02 00 00 00 0B FF 10 00 30 00 02 04 00 01 00 02"));
        QByteArray damaged = BuildFrame(QStringLiteral("00 03 00 28 00 01"));
        damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
        QVERIFY(mbap.request(damaged).isEmpty());
        QVERIFY(mbap.request(bytes("00 03 41")).isEmpty());
        QCOMPARE(mbap.transaction(), quint16(2));
        // The answer to the second request still comes through.
        QCOMPARE(GetHEXString(mbap.feed(bytes("00 02 00 00 00 06 FF 10 00 30 00 02"))),
                 GetHEXString(BuildFrame(QStringLiteral("00 10 00 30 00 02"))));
    }

    void settingsAcknowledged()
    {
        Rfc2217Codec codec;
        QCOMPARE(GetHEXString(Rfc2217Codec::command(Rfc2217Codec::SetBaud, 19200, 4)),
                 QStringLiteral("FF FA 2C 01 00 00 4B 00 FF F0"));
        // A value byte of FF is doubled inside the subnegotiation too.
        QCOMPARE(GetHEXString(Rfc2217Codec::command(Rfc2217Codec::SetBaud, 0xFF, 4)),
                 QStringLiteral("FF FA 2C 01 00 00 00 FF FF FF F0"));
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
