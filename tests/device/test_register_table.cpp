// The register table that vk83ctl reads: each window button addresses the
// register the table names for its field, and values go to and from register
// words by the table's encodings and the ranges of the window's tooltips.
#include "FrameCodec.h"
#include "ModuleRequests.h"
#include "RegisterTable.h"

#include <QtTest>
#include <algorithm>

using namespace Module;

class TestRegisterTable : public QObject {
    Q_OBJECT
private slots:
    void buttonsAddressTheTable_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("write");
        struct R {
            Button b;
            int ch;
            const char *field;
            bool write;
        };
        const R rows[] = {
            {Button::Command8, -1, "ch1", false},           {Button::Command9, -1, "ch2", false},
            {Button::Command25, -1, "module_temp", false},  {Button::Command2, -1, "offset1", false},
            {Button::Command3, -1, "offset1", true},        {Button::Command14, -1, "offset2", false},
            {Button::Command13, -1, "offset2", true},       {Button::Command27, -1, "sensor_type", false},
            {Button::Command26, -1, "sensor_type", true},   {Button::Command50, 0, "out1.upper", false},
            {Button::Command51, 1, "out2.upper", true},     {Button::Command52, 1, "out2.lower", false},
            {Button::Command53, 0, "out1.lower", true},     {Button::Command40, 1, "out2.mode", false},
            {Button::Command41, 0, "out1.mode", true},      {Button::Command18, 0, "out1.fullscale", false},
            {Button::Command28, 1, "out2.fullscale", true}, {Button::Command17, 0, "out1.value", true},
            {Button::Command17, 1, "out2.value", true},     {Button::Command36, -1, "random_id", false},
            {Button::Command20, -1, "station", false},      {Button::Command21, -1, "station", true},
            {Button::Command7, -1, "baud", false},          {Button::Command6, -1, "baud", true},
            {Button::Command55, -1, "parity", false},       {Button::Command60, -1, "parity", true},
            {Button::Command65, -1, "stop_bits", false},    {Button::Command64, -1, "stop_bits", true},
        };
        for (const R &r : rows)
            QTest::addRow("%s %s", qPrintable(buttonName(r.b)), r.field)
                << static_cast<int>(r.b) << r.ch << QString::fromLatin1(r.field) << r.write;
    }
    void buttonsAddressTheTable()
    {
        QFETCH(int, button);
        QFETCH(int, channel);
        QFETCH(QString, field);
        QFETCH(bool, write);
        const Register *reg = findRegister(field);
        QVERIFY(reg);
        QCOMPARE(write ? reg->writable : reg->readable, true);

        RequestInputs in;
        in.locale = QLocale::c();
        if (channel >= 0)
            in.selections[Field::DACch] = channel;
        in.texts[reg->windowField] = QStringLiteral("1");
        in.selections[reg->windowField] = 1;
        const RequestPlan plan = planRequest(static_cast<Button>(button), in);
        QVERIFY2(!plan.failed(), qPrintable(plan.message));
        const QByteArray bytes = GetByteArrForHexString(plan.request, QStringLiteral(" "));
        const quint16 address =
            static_cast<quint16>((static_cast<quint8>(bytes[2]) << 8) | static_cast<quint8>(bytes[3]));
        QCOMPARE(address, reg->address);
        QCOMPARE(static_cast<quint8>(bytes[1]), quint8(write ? 0x06 : 0x03));
    }

    void encode_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("raw"); // -1: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("offset tenths") << "offset1" << "2.5" << 25 << "";
        QTest::newRow("offset halves to even") << "offset1" << "0.25" << 2 << "";
        QTest::newRow("offset 0.15 as typed") << "offset2" << "0.15" << 2 << "";
        QTest::newRow("offset negative") << "offset1" << "-12.8" << 0xFF80 << "";
        QTest::newRow("offset top of tooltip") << "offset1" << "12.7" << 127 << "";
        QTest::newRow("offset past tooltip")
            << "offset1" << "12.8" << -1 << "offset1 takes -12.8 to 12.7 \u00B0C, not 12.8";
        QTest::newRow("offset comma") << "offset1" << "2,5" << -1 << "offset1 takes a number, not \"2,5\"";
        QTest::newRow("offset letters") << "offset1" << "abc" << -1 << "offset1 takes a number, not \"abc\"";
        QTest::newRow("upper limit") << "out2.upper" << "3276.7" << 0x7FFF << "";
        QTest::newRow("lower limit past tooltip")
            << "out1.lower" << "-3276.9" << -1 << "out1.lower takes -3276.8 to 3276.7 \u00B0C, not -3276.9";
        QTest::newRow("fullscale is the integer") << "out1.fullscale" << "100" << 100 << "";
        QTest::newRow("fullscale no fraction")
            << "out1.fullscale" << "12.5" << -1 << "out1.fullscale takes a whole number, not \"12.5\"";
        QTest::newRow("fullscale in whole numbers") << "out2.fullscale" << "5000" << 5000 << "";
        QTest::newRow("fullscale lowest word") << "out1.fullscale" << "-32768" << 0x8000 << "";
        QTest::newRow("fullscale past the word")
            << "out2.fullscale" << "32768" << -1 << "out2.fullscale takes -32768 to 32767, not 32768";
        QTest::newRow("output value") << "out2.value" << "4000" << 4000 << "";
        QTest::newRow("output value past tooltip")
            << "out1.value" << "4001" << -1 << "out1.value takes 0 to 4000, not 4001";
        QTest::newRow("output value negative") << "out1.value" << "-1" << -1 << "out1.value takes 0 to 4000, not -1";
        QTest::newRow("sensor code not index") << "sensor_type" << "B" << 0x16 << "";
        QTest::newRow("sensor lower case") << "sensor_type" << "pt1000" << 0x01 << "";
        QTest::newRow("sensor RES") << "sensor_type" << "RES" << 0x1E << "";
        QTest::newRow("sensor unknown") << "sensor_type" << "PT500" << -1
                                        << "sensor_type takes one of PT100, PT1000, K, J, R, S, T, E, B, N, RES, not "
                                           "\"PT500\"";
        QTest::newRow("mode name") << "out1.mode" << "4-20mA/2-10V" << 1 << "";
        QTest::newRow("mode number") << "out2.mode" << "0" << 0 << "";
        QTest::newRow("mode window spelling") << "out2.mode" << "4~20MA/2~10V" << 1 << "";
        QTest::newRow("mode 2") << "out2.mode" << "2" << -1
                                << "out2.mode takes one of 0-20mA/0-10V, 4-20mA/2-10V, not \"2\"";
        QTest::newRow("baud index") << "baud" << "19200" << 6 << "";
        QTest::newRow("baud 43000 refused as the window does")
            << "baud" << "43000" << -1 << "baud 43000 cannot be used on the PC side; the window refuses it too";
        QTest::newRow("parity") << "parity" << "EVEN" << 2 << "";
        QTest::newRow("stop bits 1.5") << "stop_bits" << "1.5" << 1 << "";
        QTest::newRow("stop bits 2.0") << "stop_bits" << "2.0" << 2 << "";
        QTest::newRow("station") << "station" << "247" << 247 << "";
        QTest::newRow("station 0") << "station" << "0" << -1 << "station takes 1 to 247, not 0";
    }
    void encode()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, raw);
        QFETCH(QString, error);
        const Encoded e = encodeValue(*findRegister(field), text);
        if (raw < 0) {
            QVERIFY(!e.raw);
            QCOMPARE(e.error, error);
        } else {
            QVERIFY2(e.raw, qPrintable(e.error));
            QCOMPARE(int(*e.raw), raw);
        }
    }

    void decode_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fault");
        QTest::newRow("temperature") << "ch1" << 253 << "25.3" << false;
        QTest::newRow("negative tenths") << "module_temp" << 0xFFFB << "-0.5" << false;
        QTest::newRow("fault value") << "ch2" << 0xF800 << "fault" << true;
        QTest::newRow("-2048 in an offset is a value") << "offset1" << 0xF800 << "-204.8" << false;
        QTest::newRow("fullscale integer") << "out1.fullscale" << 100 << "100" << false;
        QTest::newRow("random id unsigned") << "random_id" << 0xFFFF << "65535" << false;
        QTest::newRow("sensor code") << "sensor_type" << 0x1E << "RES" << false;
        QTest::newRow("sensor high byte ignored") << "sensor_type" << 0x0110 << "K" << false;
        QTest::newRow("sensor unlisted") << "sensor_type" << 0x05 << "unknown (5)" << false;
        QTest::newRow("mode whole word") << "out1.mode" << 0x0100 << "unknown (256)" << false;
        QTest::newRow("baud") << "baud" << 11 << "115200" << false;
        QTest::newRow("stop bits") << "stop_bits" << 1 << "1.5" << false;
    }
    void decode()
    {
        QFETCH(QString, field);
        QFETCH(int, raw);
        QFETCH(QString, text);
        QFETCH(bool, fault);
        const Decoded d = decodeValue(*findRegister(field), static_cast<quint16>(raw));
        QCOMPARE(d.text, text);
        QCOMPARE(d.fault, fault);
    }

    // One row feeds the window's list item and vk83ctl's name: a value changed
    // in a copy of the table changes both, and both spellings give its code.
    void listsAndNamesComeFromOneRow_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("listField");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("code");
        QTest::newRow("sensor type, new code") << "sensor_type" << int(Field::sensor_type) << 1 << 0x02;
        QTest::newRow("output mode") << "out1.mode" << int(Field::DAC_MODE) << 0 << 0;
        QTest::newRow("rate") << "baud" << int(Field::bt) << 10 << 10;
        QTest::newRow("stop bits") << "stop_bits" << int(Field::usart_stop) << 2 << 2;
    }
    void listsAndNamesComeFromOneRow()
    {
        QFETCH(QString, field);
        QFETCH(int, listField);
        QFETCH(int, index);
        QFETCH(int, code);
        const Field f = static_cast<Field>(listField);
        QCOMPARE(listEntries(registers(), f), listEntries(f)); // what the window is filled with

        QVector<Register> rows = registers();
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const Register &r) { return field == QLatin1String(r.name); });
        QVERIFY(row != rows.end());
        row->values[index] = ListValue{static_cast<quint16>(code), QStringLiteral("新项"), QStringLiteral("new-name")};

        const QStringList window = listEntries(rows, f);
        QCOMPARE(window.size(), row->values.size());
        QCOMPARE(window[index], QStringLiteral("新项"));
        QCOMPARE(valueNames(*row).at(index), QStringLiteral("new-name"));
        for (const char *spelling : {"new-name", "新项"}) {
            const Encoded e = encodeValue(*row, QString::fromUtf8(spelling));
            QVERIFY2(e.raw, qPrintable(e.error));
            QCOMPARE(int(*e.raw), code);
        }
        QCOMPARE(decodeValue(*row, static_cast<quint16>(code)).text, QStringLiteral("new-name"));
    }

    // The module's rates by what a PC line can do with them: 43000 is never
    // written, 56000 may be written but not opened.
    void ratesByHostUse()
    {
        const Register &baud = *findRegister(QStringLiteral("baud"));
        QCOMPARE(moduleRates().size(), baud.values.size());
        QVERIFY(moduleRates().contains(43000) && moduleRates().contains(56000));
        QVERIFY(!hostRates().contains(43000) && !hostRates().contains(56000));
        QVERIFY(!writableValueNames(baud).contains(QStringLiteral("43000")));
        QVERIFY(writableValueNames(baud).contains(QStringLiteral("56000")));
        for (int rate : hostRates())
            QVERIFY2(BaudToCode(rate) >= 0, qPrintable(QString::number(rate)));
        QCOMPARE(BaudToCode(56000), -1);
        QVector<int> scan = scanRates();
        QCOMPARE(scan.value(0), kFactoryRate);
        std::sort(scan.begin(), scan.end());
        QCOMPARE(scan, hostRates());
    }
};

QTEST_GUILESS_MAIN(TestRegisterTable)
#include "test_register_table.moc"
