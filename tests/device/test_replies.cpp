// Replies of each kind into field updates, the gates before decoding, and the
// text of a signed register value.
#include "FrameCodec.h"
#include "ModuleReplies.h"
#include "TestEnv.h"

#include <QtTest>

using namespace Module;

namespace {

QByteArray frame(const char *hex)
{
    return BuildFrame(QString::fromLatin1(hex));
}

// "CH1=25.3;sensor_type#10": text boxes with '=', list selections with '#'.
QString describe(const QVector<FieldUpdate> &updates)
{
    QStringList parts;
    for (const FieldUpdate &u : updates)
        parts << (isList(u.field) ? fieldName(u.field) + QLatin1Char('#') + QString::number(u.index)
                                  : fieldName(u.field) + QLatin1Char('=') + u.text);
    return parts.join(QLatin1Char(';'));
}

// The exact tenths of a raw value, written out digit by digit.
QString tenths(int raw, QChar point)
{
    const int a = std::abs(raw);
    QString s = (raw < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 10);
    if (a % 10)
        s += point + QString::number(a % 10);
    return s;
}

const QLocale kGerman(QLocale::German, QLocale::Germany);

} // namespace

class TestReplies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    void decode_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<float>("valueAfter"); // ReplyValue starts at 7

        QTest::newRow("CH1 25.3") << 2 << frame("00 03 02 00 FD") << "CH1=25.3" << 253.0f;
        QTest::newRow("CH1 250 -> 25") << 2 << frame("00 03 02 00 FA") << "CH1=25" << 250.0f;
        QTest::newRow("CH1 -5 -> -0.5") << 2 << frame("00 03 02 FF FB") << "CH1=-0.5" << -5.0f;
        QTest::newRow("CH1 0") << 2 << frame("00 03 02 00 00") << "CH1=0" << 0.0f;
        QTest::newRow("CH1 32767") << 2 << frame("00 03 02 7F FF") << "CH1=3276.7" << 32767.0f;
        QTest::newRow("CH1 -32768") << 2 << frame("00 03 02 80 00") << "CH1=-3276.8" << -32768.0f;
        QTest::newRow("CH1 fault") << 2 << frame("00 03 02 F8 00") << "CH1=错误" << -2048.0f;
        QTest::newRow("CH1 from any station, longer reply")
            << 2 << frame("07 03 04 00 FD 01 2C") << "CH1=25.3" << 253.0f;
        QTest::newRow("CH2 30") << 3 << frame("00 03 02 01 2C") << "CH2=30" << 300.0f;
        QTest::newRow("CH2 fault") << 3 << frame("00 03 02 F8 00") << "CH2=错误" << -2048.0f;
        QTest::newRow("both channels, CH1 fault") << 6 << frame("00 03 04 F8 00 01 2C") << "CH1=错误;CH2=30" << 300.0f;
        QTest::newRow("module temperature fault") << 8 << frame("00 03 02 F8 00") << "NtcTemp=错误" << -2048.0f;
        QTest::newRow("module temperature") << 8 << frame("00 03 02 00 FD") << "NtcTemp=25.3" << 253.0f;
        QTest::newRow("random number 300") << 11 << frame("00 03 02 01 2C") << "random_ID=300" << 7.0f;
        QTest::newRow("random number 65535 unsigned") << 11 << frame("00 03 02 FF FF") << "random_ID=65535" << 7.0f;
        QTest::newRow("output mode 4-20") << 21 << frame("00 03 02 00 01") << "DAC_MODE#1" << 7.0f;
        QTest::newRow("output mode 0x0100 not in list") << 21 << frame("00 03 02 01 00") << "" << 7.0f;
        QTest::newRow("full scale raw 100 -> 10") << 22 << frame("00 03 02 00 64") << "DAC_FULL=10" << 100.0f;
        QTest::newRow("upper limit -2048 is no fault")
            << 29 << frame("00 03 02 F8 00") << "ADCOUT1_H=-204.8" << -2048.0f;
        QTest::newRow("lower limit") << 30 << frame("00 03 02 FF F1") << "ADCOUT1_L=-1.5" << -15.0f;
        QTest::newRow("offset1 -2048 is no fault") << 31 << frame("00 03 02 F8 00") << "just1=-204.8" << -2048.0f;
        QTest::newRow("offset2") << 32 << frame("00 03 02 00 7F") << "just2=12.7" << 127.0f;
        QTest::newRow("both offsets") << 35 << frame("00 03 04 00 0A FF F6") << "just1=1;just2=-1" << -10.0f;
        QTest::newRow("sensor RES") << 36 << frame("00 03 02 00 1E") << "sensor_type#10" << 7.0f;
        QTest::newRow("sensor B, high byte ignored") << 36 << frame("00 03 02 FF 16") << "sensor_type#8" << 7.0f;
        QTest::newRow("sensor code unlisted clears") << 36 << frame("00 03 02 00 05") << "sensor_type#-1" << 7.0f;
        QTest::newRow("stop bits 2.0") << 50 << frame("00 03 02 00 02") << "usart_stop#2" << 7.0f;
        QTest::newRow("stop bits 3 not in list") << 50 << frame("00 03 02 00 03") << "" << 7.0f;
        QTest::newRow("stop bits, high byte ignored") << 50 << frame("00 03 02 01 01") << "usart_stop#1" << 7.0f;
        QTest::newRow("parity EVEN") << 51 << frame("00 03 02 00 02") << "usart_PS#2" << 7.0f;
        QTest::newRow("write ack") << 0 << frame("00 06 01 7C 00 19") << "" << 7.0f;
        QTest::newRow("debug ack") << 4 << frame("00 06 01 0A 5A A5") << "" << 7.0f;
        QTest::newRow("station address not decoded") << 9 << frame("00 03 02 00 01") << "" << 7.0f;
        QTest::newRow("baud rate not decoded") << 10 << frame("00 03 02 00 05") << "" << 7.0f;
        // A reply too short for a field leaves it alone: no value from the
        // CRC bytes, no stale ReplyValue, no PT100 from a failed lookup.
        QTest::newRow("CH1 short reply") << 2 << frame("00 03 02 01") << "" << 7.0f;
        QTest::newRow("both channels, one register") << 6 << frame("00 03 02 01 2C") << "CH1=30" << 300.0f;
        QTest::newRow("both offsets, one register") << 35 << frame("00 03 02 00 0A") << "just1=1" << 10.0f;
        QTest::newRow("sensor short reply") << 36 << frame("00 03 00") << "" << 7.0f;
        // Exception replies carry no value.
        QTest::newRow("exception to CH1 read") << 2 << frame("00 83 02") << "" << 7.0f;
        QTest::newRow("exception to both channels") << 6 << frame("00 83 02") << "" << 7.0f;
        QTest::newRow("exception to sensor read") << 36 << frame("00 83 02") << "" << 7.0f;
    }
    void decode()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, reply);
        QFETCH(QString, fields);
        QFETCH(float, valueAfter);
        float value = 7.0f;
        QCOMPARE(describe(decodeReply(kind, reply, value, QLocale::c())), fields);
        QCOMPARE(value, valueAfter);
    }

    void commaLocale()
    {
        float value = 0;
        QCOMPARE(describe(decodeReply(2, frame("00 03 02 00 FD"), value, kGerman)), QStringLiteral("CH1=25,3"));
        QCOMPARE(describe(decodeReply(31, frame("00 03 02 7F FF"), value, kGerman)), QStringLiteral("just1=3276,7"));
    }

    // Every raw register value shows its exact tenths, without group separator.
    void signedTextOfEveryValue()
    {
        for (int raw = -32768; raw <= 32767; ++raw) {
            const QString c = signedValueText(float(raw), QLocale::c());
            if (c != tenths(raw, QLatin1Char('.')))
                QFAIL(qPrintable(QStringLiteral("%1 -> %2").arg(raw).arg(c)));
            const QString de = signedValueText(float(raw), kGerman);
            if (de != tenths(raw, QLatin1Char(',')))
                QFAIL(qPrintable(QStringLiteral("de %1 -> %2").arg(raw).arg(de)));
        }
    }

    void gates_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("pass");
        const QByteArray good = frame("00 03 02 00 FD");
        QByteArray bad = good;
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x01);
        QTest::newRow("good reply") << good << true;
        QTest::newRow("exception reply") << frame("00 83 02") << true;
        QTest::newRow("no bytes") << QByteArray() << false;
        QTest::newRow("one byte") << QByteArray(1, '\0') << false;
        QTest::newRow("two bytes") << QByteArray::fromHex("4040") << false;
        QTest::newRow("wrong CRC") << bad << false;
        QTest::newRow("two replies joined") << good + good << false;
        QTest::newRow("stale byte before the reply") << QByteArray(1, '\x55') + good << false;
    }
    void gates()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, pass);
        QCOMPARE(replyPassesGates(bytes), pass);
    }

    void sensorCodesBothWays()
    {
        const int codes[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1E};
        for (int i = 0; i < 11; ++i) {
            quint8 code = 0xEE;
            ListIndex_to_type(quint8(i), code);
            QCOMPARE(int(code), codes[i]);
            qint16 index = 99;
            type_to_ListIndex(code, index);
            QCOMPARE(int(index), i);
        }
        quint8 untouched = 0xEE;
        ListIndex_to_type(11, untouched);
        QCOMPARE(int(untouched), 0xEE);
        for (int code : {0x02, 0x0F, 0x18, 0x1D, 0x1F, 0xFF}) {
            qint16 index = 99;
            type_to_ListIndex(quint8(code), index);
            QCOMPARE(int(index), -1);
        }
    }
};

QTEST_GUILESS_MAIN(TestReplies)
#include "test_replies.moc"
