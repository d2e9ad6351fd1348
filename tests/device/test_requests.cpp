// Every request button: its tests and messages, the exact request text, the
// ReplyKind it awaits and the fields it clears.
#include "ModuleRequests.h"
#include "TestEnv.h"

#include <QtTest>

using namespace Module;

namespace {

using Texts = std::initializer_list<std::pair<Field, QString>>;
using Lists = std::initializer_list<std::pair<Field, int>>;

RequestInputs inputs(Texts texts = {}, Lists lists = {}, const QLocale &locale = QLocale::c())
{
    RequestInputs in;
    in.locale = locale;
    for (const auto &t : texts)
        in.texts[t.first] = t.second;
    for (const auto &l : lists)
        in.selections[l.first] = l.second;
    return in;
}

RequestInputs withDebug(quint16 enter, quint16 leave)
{
    RequestInputs in = inputs();
    in.debugEnter = enter;
    in.debugLeave = leave;
    return in;
}

RequestInputs withAddress(const QString &addr)
{
    RequestInputs in = inputs();
    in.Slaveaddr = addr;
    return in;
}

const QString kSelect = QString::fromUtf8(kMsgSelect);
const QString kChannel = QString::fromUtf8(kMsgSelectChannel);
const QString kBad = QString::fromUtf8(kMsgBadValue);
constexpr qint32 kRefused = -99; // a row whose test fails: no kind applies

struct Row {
    const char *name;
    Button button;
    RequestInputs in;
    QString expected; // request text, or the message when kind is kRefused
    qint32 kind;
    QString cleared;  // field names, comma-separated
};

const QVector<Row> &rows()
{
    static const QVector<Row> r{
        // Debug mode
        {"enter debug, default value", Button::Command16, inputs(), "00 06 01 0A 5A A5", 4, ""},
        {"enter debug, configured value", Button::Command16, withDebug(0x1234, 0xABCD), "00 06 01 0A 12 34", 4, ""},
        {"leave debug, default value", Button::Command38, inputs(), "00 06 01 0A A5 5A", 0, ""},
        {"leave debug, configured value", Button::Command38, withDebug(0x1234, 0x00CD), "00 06 01 0A 00 CD", 0, ""},
        // Temperatures
        {"read CH1", Button::Command8, inputs(), "00 03 00 28 00 01", 2, "CH1"},
        {"read CH2", Button::Command9, inputs(), "00 03 00 29 00 01", 3, "CH2"},
        {"read both channels", Button::Command12, inputs(), "00 03 00 28 00 02", 6, "CH1,CH2"},
        {"read module temperature clears NtcTemp", Button::Command25, inputs(), "00 03 00 05 00 01", 8, "NtcTemp"},
        {"station address 1", Button::Command8, withAddress("1"), "01 03 00 28 00 01", 2, "CH1"},
        {"station address no number", Button::Command8, withAddress("x"), kBad, kRefused, ""},
        // Offsets: tenths, halves to even
        {"offset1 2.5", Button::Command3, inputs({{Field::just1, "2.5"}}), "00 06 01 7c 00 19", 0, ""},
        {"offset1 -0.25 -> -2", Button::Command3, inputs({{Field::just1, "-0.25"}}), "00 06 01 7c FF FE", 0, ""},
        {"offset1 0.25 -> 2", Button::Command3, inputs({{Field::just1, "0.25"}}), "00 06 01 7c 00 02", 0, ""},
        {"offset1 0.75 -> 8", Button::Command3, inputs({{Field::just1, "0.75"}}), "00 06 01 7c 00 08", 0, ""},
        {"offset1 1.25 -> 12", Button::Command3, inputs({{Field::just1, "1.25"}}), "00 06 01 7c 00 0C", 0, ""},
        {"offset1 0.15 -> 2", Button::Command3, inputs({{Field::just1, "0.15"}}), "00 06 01 7c 00 02", 0, ""},
        {"offset1 12.7", Button::Command3, inputs({{Field::just1, "12.7"}}), "00 06 01 7c 00 7F", 0, ""},
        {"offset1 -12.8", Button::Command3, inputs({{Field::just1, "-12.8"}}), "00 06 01 7c FF 80", 0, ""},
        {"offset1 -1.5", Button::Command3, inputs({{Field::just1, "-1.5"}}), "00 06 01 7c FF F1", 0, ""},
        {"offset1 comma locale 2,5", Button::Command3,
         inputs({{Field::just1, "2,5"}}, {}, QLocale(QLocale::German, QLocale::Germany)), "00 06 01 7c 00 19", 0, ""},
        {"offset1 comma text in C locale", Button::Command3, inputs({{Field::just1, "2,5"}}), kBad, kRefused, ""},
        {"offset1 letters", Button::Command3, inputs({{Field::just1, "abc"}}), kBad, kRefused, ""},
        {"offset1 blank left by a read", Button::Command3, inputs({{Field::just1, " "}}), kBad, kRefused, ""},
        {"offset1 3276.75 rounds past 32767", Button::Command3, inputs({{Field::just1, "3276.75"}}), kBad, kRefused,
         ""},
        {"offset1 -3276.85 rounds to -32768", Button::Command3, inputs({{Field::just1, "-3276.85"}}),
         "00 06 01 7c 80 00", 0, ""},
        {"read offset1", Button::Command2, inputs(), "00 03 01 7c 00 01", 31, "just1"},
        {"offset2 -1", Button::Command13, inputs({{Field::just2, "-1"}}), "00 06 01 7D FF F6", 0, ""},
        {"offset2 empty", Button::Command13, inputs(), kBad, kRefused, ""},
        {"read offset2", Button::Command14, inputs(), "00 03 01 7D 00 01", 32, "just2"},
        {"both offsets", Button::Command19, inputs({{Field::just1, "1"}, {Field::just2, "-1"}}),
         "00 10 01 7c 00 02 04 00 0A FF F6", 0, ""},
        {"both offsets, second bad", Button::Command19, inputs({{Field::just1, "1"}, {Field::just2, "x"}}), kBad,
         kRefused, ""},
        {"read both offsets", Button::Command22, inputs(), "00 03 01 7c 00 02", 35, "just1,just2"},
        // Sensor type: codes are not contiguous
        {"sensor B", Button::Command26, inputs({}, {{Field::sensor_type, 8}}), "00 06 00 07 00 16", 0, ""},
        {"sensor PT1000", Button::Command26, inputs({}, {{Field::sensor_type, 1}}), "00 06 00 07 00 01", 0, ""},
        {"sensor RES", Button::Command26, inputs({}, {{Field::sensor_type, 10}}), "00 06 00 07 00 1E", 0, ""},
        {"sensor none selected", Button::Command26, inputs(), kSelect, kRefused, ""},
        {"read sensor type", Button::Command27, inputs(), "00 03 00 07 00 01", 36, "sensor_type"},
        // Analogue outputs: channel registers base + c
        {"upper CH2 50.0", Button::Command51, inputs({{Field::ADCOUT1_H, "50.0"}}, {{Field::DACch, 1}}),
         "00 06 02 1D 01 F4", 0, ""},
        {"upper CH1 3276.7", Button::Command51, inputs({{Field::ADCOUT1_H, "3276.7"}}, {{Field::DACch, 0}}),
         "00 06 02 1C 7F FF", 0, ""},
        {"upper letters", Button::Command51, inputs({{Field::ADCOUT1_H, "abc"}}, {{Field::DACch, 0}}), kBad, kRefused,
         ""},
        {"upper letters, no channel", Button::Command51, inputs({{Field::ADCOUT1_H, "abc"}}), kChannel, kRefused, ""},
        {"upper number, no channel", Button::Command51, inputs({{Field::ADCOUT1_H, "5"}}), kChannel, kRefused, ""},
        {"read upper CH1", Button::Command50, inputs({}, {{Field::DACch, 0}}), "00 03 02 1C 00 01", 29, "ADCOUT1_H"},
        {"read upper, no channel", Button::Command50, inputs(), kChannel, kRefused, ""},
        {"lower CH1 -3276.8", Button::Command53, inputs({{Field::ADCOUT1_L, "-3276.8"}}, {{Field::DACch, 0}}),
         "00 06 02 30 80 00", 0, ""},
        {"lower empty", Button::Command53, inputs({}, {{Field::DACch, 1}}), kBad, kRefused, ""},
        {"lower, no channel", Button::Command53, inputs({{Field::ADCOUT1_L, "1"}}), kChannel, kRefused, ""},
        {"read lower CH2", Button::Command52, inputs({}, {{Field::DACch, 1}}), "00 03 02 31 00 01", 30, "ADCOUT1_L"},
        {"read lower, no channel", Button::Command52, inputs(), kChannel, kRefused, ""},
        {"output CH2 4000", Button::Command17, inputs({{Field::DACOUTDATA, "4000"}}, {{Field::DACch, 1}}),
         "00 06 01 A5 0F A0", 0, ""},
        {"output 12 not scaled", Button::Command17, inputs({{Field::DACOUTDATA, "12"}}, {{Field::DACch, 0}}),
         "00 06 01 A4 00 0C", 0, ""},
        {"output 12.5 -> 12", Button::Command17, inputs({{Field::DACOUTDATA, "12.5"}}, {{Field::DACch, 0}}),
         "00 06 01 A4 00 0C", 0, ""},
        {"output -32768", Button::Command17, inputs({{Field::DACOUTDATA, "-32768"}}, {{Field::DACch, 0}}),
         "00 06 01 A4 80 00", 0, ""},
        {"output 32768 too large", Button::Command17, inputs({{Field::DACOUTDATA, "32768"}}, {{Field::DACch, 0}}), kBad,
         kRefused, ""},
        {"output, no channel", Button::Command17, inputs({{Field::DACOUTDATA, "1"}}), kChannel, kRefused, ""},
        {"mode CH2 4-20", Button::Command41, inputs({}, {{Field::DACch, 1}, {Field::DAC_MODE, 1}}), "00 06 02 45 00 01",
         0, ""},
        {"mode none selected", Button::Command41, inputs({}, {{Field::DACch, 0}}), kSelect, kRefused, ""},
        {"mode, no channel", Button::Command41, inputs({}, {{Field::DAC_MODE, 0}}), kChannel, kRefused, ""},
        {"mode, neither channel nor mode", Button::Command41, inputs(), kChannel, kRefused, ""},
        {"read mode CH1", Button::Command40, inputs({}, {{Field::DACch, 0}}), "00 03 02 44 00 01", 21, "DAC_MODE"},
        {"read mode, no channel", Button::Command40, inputs(), kChannel, kRefused, ""},
        {"full scale CH1 100 not scaled", Button::Command28, inputs({{Field::DAC_FULL, "100"}}, {{Field::DACch, 0}}),
         "00 06 01 B8 00 64", 0, ""},
        {"full scale letters", Button::Command28, inputs({{Field::DAC_FULL, "x"}}, {{Field::DACch, 1}}), kBad, kRefused,
         ""},
        {"full scale, no channel", Button::Command28, inputs({{Field::DAC_FULL, "100"}}), kChannel, kRefused, ""},
        {"read full scale CH2", Button::Command18, inputs({}, {{Field::DACch, 1}}), "00 03 01 B9 00 01", 22,
         "DAC_FULL"},
        {"read full scale, no channel", Button::Command18, inputs(), kChannel, kRefused, ""},
        // Hidden groups
        {"read station address", Button::Command20, inputs(), "00 03 00 01 00 01", 9, "fhGPRSaddr"},
        {"station address 300", Button::Command21, inputs({{Field::fhGPRSaddr, "300"}}), "00 06 00 01 01 2C", 0, ""},
        {"station address 1", Button::Command21, inputs({{Field::fhGPRSaddr, "1"}}), "00 06 00 01 00 01", 0, ""},
        {"station address empty", Button::Command21, inputs(), kBad, kRefused, ""},
        {"station address 40000", Button::Command21, inputs({{Field::fhGPRSaddr, "40000"}}), kBad, kRefused, ""},
        {"read baud rate", Button::Command7, inputs(), "00 03 00 03 00 01", 10, ""},
        {"baud rate 9600", Button::Command6, inputs({}, {{Field::bt, 5}}), "00 06 00 03 00 05", 0, ""},
        {"baud rate none selected", Button::Command6, inputs(), kSelect, kRefused, ""},
        {"read parity", Button::Command55, inputs(), "00 03 00 09 00 01", 51, "usart_PS"},
        {"parity EVEN", Button::Command60, inputs({}, {{Field::usart_PS, 2}}), "00 06 00 09 00 02", 0, ""},
        {"parity none selected", Button::Command60, inputs(), kSelect, kRefused, ""},
        {"read stop bits", Button::Command65, inputs(), "00 03 00 08 00 01", 50, "usart_stop"},
        {"stop bits 1.5", Button::Command64, inputs({}, {{Field::usart_stop, 1}}), "00 06 00 08 00 01", 0, ""},
        {"stop bits none selected", Button::Command64, inputs(), kSelect, kRefused, ""},
        {"read random number", Button::Command36, inputs(), "00 03 00 21 00 01", 11, "random_ID"},
    };
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Module::RequestInputs)
Q_DECLARE_METATYPE(Module::Button)

class TestRequests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    void everyButtonHasRows()
    {
        QSet<QString> seen;
        for (const Row &r : rows())
            seen << buttonName(r.button);
        for (Button b : allButtons())
            QVERIFY2(seen.contains(buttonName(b)), qPrintable(buttonName(b)));
        QCOMPARE(allButtons().size(), 32);
    }

    void plan_data()
    {
        QTest::addColumn<Button>("button");
        QTest::addColumn<RequestInputs>("in");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("cleared");
        for (const Row &r : rows())
            QTest::newRow(qPrintable(buttonName(r.button) + QStringLiteral(": ") + QString::fromUtf8(r.name)))
                << r.button << r.in << r.expected << int(r.kind) << r.cleared;
    }
    void plan()
    {
        QFETCH(Button, button);
        QFETCH(RequestInputs, in);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        QFETCH(QString, cleared);
        const RequestPlan p = planRequest(button, in);
        if (kind == kRefused) {
            QCOMPARE(p.message, expected);
            QVERIFY(p.request.isEmpty());
            QVERIFY(p.clear.isEmpty());
            return;
        }
        QVERIFY2(!p.failed(), qPrintable(p.message));
        QCOMPARE(p.request, expected);
        QCOMPARE(p.replyKind, kind);
        QStringList names;
        for (Field f : p.clear)
            names << fieldName(f);
        QCOMPARE(names.join(QLatin1Char(',')), cleared);
    }

    void debugValueFromSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain hex") << "5AA5" << 0x5AA5;
        QTest::newRow("lower case with prefix") << "0xa55a" << 0xA55A;
        QTest::newRow("not hex") << "zz" << 0x1111;
        QTest::newRow("above 16 bits") << "10000" << 0x1111;
        QTest::newRow("empty") << "" << 0x1111;
    }
    void debugValueFromSettings()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(int(parseDebugValue(text, 0x1111)), value);
    }
};

QTEST_GUILESS_MAIN(TestRequests)
#include "test_requests.moc"
