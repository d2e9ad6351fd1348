// The simulated module's slave logic, frame in and frame out, without a
// terminal: every answer must be what a real slave sends, and silence where
// a real slave keeps silent.

#include "FrameCodec.h"
#include "SimLine.h"
#include "SimModule.h"
#include "SimPtyServer.h"
#include "TestEnv.h"

#include <QtTest>

namespace {

// Takes the address, function and data bytes as spaced hex; BuildFrame appends the CRC. The text
// must therefore leave the CRC out, or the frame would carry two.
QByteArray frame(const char *hexWithoutCrc)
{
    return BuildFrame(QString::fromLatin1(hexWithoutCrc));
}

// Sends a request and returns the answer's hex text without its CRC, after
// checking that the CRC is right; "" for silence.
QString ask(SimModule &m, const char *request)
{
    // The request goes out with a valid CRC, so silence here comes from the module's own rules,
    // such as a foreign address, and not from a damaged frame.
    const QByteArray reply = m.handleFrame(frame(request));
    if (reply.isEmpty())
        return QString();
    // A reply with a wrong CRC comes back as marked text, which matches no expected hex string, so
    // the comparison fails and prints the whole frame.
    if (!CheckCRC(reply, static_cast<qint16>(reply.size())))
        return QStringLiteral("bad CRC: ") + GetHEXString(reply);
    return GetHEXString(reply.left(reply.size() - 2));
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of its _data slot. The tests
// build their own module or line, so registers written in one test or row cannot reach another.
// Most go through ask(), which compares replies as hex text; the line, pacing and spoiling tests
// call their classes directly.
class TestSimModule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    // Requests follow Modbus RTU: address, function, start register, then a count or value, high
    // byte first. A refusal sets the top bit of the function code and adds one exception code, so
    // 03 becomes 83, 06 becomes 86 and 10 becomes 90. The rows expect 01 for an unsupported
    // function, 02 for a register that cannot be read or written, and 03 for a bad value, count or
    // length.
    void answers_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("reply");
        QTest::newRow("probe at station 0") << "00 03 00 00 00 05" << "00 03 0A 00 83 00 01 01 10 00 05 00 08";
        // 0x00FD is 253, the CH1 base that the drift test also swings around. The reply carries
        // the address that was asked, here 01, while the same module answers 00 in other rows.
        QTest::newRow("CH1 at own address") << "01 03 00 28 00 01" << "01 03 02 00 FD";
        QTest::newRow("CH1 and CH2") << "00 03 00 28 00 02" << "00 03 04 00 FD 00 F8";
        QTest::newRow("module temperature") << "00 03 00 05 00 01" << "00 03 02 01 23";
        QTest::newRow("sensor, stop bits, parity") << "00 03 00 07 00 03" << "00 03 06 00 00 00 00 00 00";
        QTest::newRow("output modes, limits") << "00 03 02 44 00 02" << "00 03 04 00 01 00 01";
        QTest::newRow("upper limit CH2") << "00 03 02 1D 00 01" << "00 03 02 03 E8";
        QTest::newRow("debug register reads leave value") << "00 03 01 0A 00 01" << "00 03 02 A5 5A";
        QTest::newRow("read below a channel register") << "00 03 02 43 00 01" << "00 83 02";
        // Registers 0x0028 and 0x0029 exist but 0x002A does not. The whole read is refused; the
        // two good values are not returned as a short answer.
        QTest::newRow("read running into a gap") << "00 03 00 28 00 03" << "00 83 02";
        QTest::newRow("read 0x0006 (no register)") << "00 03 00 06 00 01" << "00 83 02";
        QTest::newRow("read of no registers") << "00 03 00 28 00 00" << "00 83 03";
        // 0x7E is 126, one more than the 125 registers Modbus allows in a read. The range also
        // crosses the gap at 0x0006, so getting 03 and not 02 shows that the count is judged
        // before the addresses.
        QTest::newRow("read of 126 registers") << "00 03 00 00 00 7E" << "00 83 03";
        QTest::newRow("read with a stray byte") << "00 03 00 28 00 01 00" << "00 83 03";
        QTest::newRow("input registers (0x04)") << "00 04 00 28 00 01" << "00 84 01";
        QTest::newRow("coils (0x01)") << "00 01 00 00 00 01" << "00 81 01";
        QTest::newRow("write sensor type B: echo") << "00 06 00 07 00 16" << "00 06 00 07 00 16";
        QTest::newRow("write unknown sensor code") << "00 06 00 07 00 05" << "00 86 03";
        // 0xFFFE is -2 as a signed 16-bit value; offsets have to accept the upper half of the
        // range.
        QTest::newRow("write negative offset: echo") << "00 06 01 7C FF FE" << "00 06 01 7C FF FE";
        QTest::newRow("write to CH1 (measurement)") << "00 06 00 28 00 01" << "00 86 02";
        QTest::newRow("write below a channel register") << "00 06 02 43 00 01" << "00 86 02";
        QTest::newRow("write output mode 2") << "00 06 02 44 00 02" << "00 86 03";
        QTest::newRow("write station address 0") << "00 06 00 01 00 00" << "00 86 03";
        QTest::newRow("debug enter: echo") << "00 06 01 0A 5A A5" << "00 06 01 0A 5A A5";
        QTest::newRow("debug other value") << "00 06 01 0A 12 34" << "00 86 03";
        QTest::newRow("write both offsets") << "00 10 01 7C 00 02 04 00 0A FF F6" << "00 10 01 7C 00 02";
        // Two registers need four data bytes. This row announces only two, while the next
        // announces four and sends two; both mismatches are refused with 03.
        QTest::newRow("multiple: byte count wrong") << "00 10 01 7C 00 02 02 00 0A" << "00 90 03";
        QTest::newRow("multiple: data missing") << "00 10 01 7C 00 02 04 00 0A" << "00 90 03";
        // The range 0x0027 to 0x0028 ends on CH1, a measurement, so the block write is refused
        // with 02.
        QTest::newRow("multiple: into a measurement") << "00 10 00 27 00 02 04 00 0A 00 0B" << "00 90 02";
        QTest::newRow("another station") << "02 03 00 28 00 01" << "";
        // With its CRC this frame has four bytes. There is a function code to mark as refused, so
        // an exception can be sent; the next row has only an address, and the module stays silent.
        QTest::newRow("address and function only") << "00 03" << "00 83 03";
        QTest::newRow("address only") << "00" << "";
    }
    void answers()
    {
        QFETCH(QString, request);
        QFETCH(QString, reply);
        SimModule::Options opt;
        // Without drift the temperatures stay at their bases, which the fixed hex replies depend
        // on.
        opt.drift = false;
        SimModule m(opt);
        QCOMPARE(ask(m, request.toLatin1().constData()), reply);
    }

    void damagedFramesGetNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Eight bytes: six of request and two of CRC, so index 7 below is the last CRC byte and
        // index 3 the low byte of the start register.
        QByteArray good = frame("00 03 00 28 00 01");
        QByteArray badCrc = good;
        badCrc[7] = static_cast<char>(badCrc[7] ^ 1);
        QByteArray flipped = good;
        // Turns register 0x0028 into 0x0029, also a readable one, so only the stale CRC can cause
        // the silence.
        flipped[3] = 0x29;
        QTest::newRow("wrong CRC") << badCrc;
        QTest::newRow("data changed") << flipped;
        QTest::newRow("CRC missing a byte") << good.left(7);
        // The buffer is taken as one frame. Two valid requests back to back are not split, and in
        // the next row a leading noise byte is not skipped.
        QTest::newRow("two requests joined") << good + good;
        QTest::newRow("noise before the request") << QByteArray("\xFF", 1) + good;
        QTest::newRow("empty") << QByteArray();
    }
    void damagedFramesGetNoAnswer()
    {
        QFETCH(QByteArray, bytes);
        SimModule m;
        QVERIFY(m.handleFrame(bytes).isEmpty());
    }

    // Writes change what later reads return; a refused write changes nothing.
    void writesAreReadBack()
    {
        SimModule::Options opt;
        opt.drift = false;
        SimModule m(opt);
        // Sets the offsets to 10 and -10 (0xFFF6). CH1 then reads 253 + 10 = 263 = 0x0107 and CH2
        // 248 - 10 = 238 = 0x00EE.
        QCOMPARE(ask(m, "00 10 01 7C 00 02 04 00 0A FF F6"), QStringLiteral("00 10 01 7C 00 02"));
        QCOMPARE(ask(m, "00 03 01 7C 00 02"), QStringLiteral("00 03 04 00 0A FF F6"));
        // A channel reads its sensor plus its offset.
        QCOMPARE(ask(m, "00 03 00 28 00 02"), QStringLiteral("00 03 04 01 07 00 EE"));

        QCOMPARE(ask(m, "00 06 01 A5 0F A0"), QStringLiteral("00 06 01 A5 0F A0"));
        QCOMPARE(ask(m, "00 06 01 B8 00 64"), QStringLiteral("00 06 01 B8 00 64"));
        // Reading from one register lower shows that the write to 0x01A5 left its neighbour 0x01A4
        // at 0.
        QCOMPARE(ask(m, "00 03 01 A4 00 02"), QStringLiteral("00 03 04 00 00 0F A0"));
        QCOMPARE(ask(m, "00 03 01 B8 00 01"), QStringLiteral("00 03 02 00 64"));

        // All or nothing: the second value is refused, so the first stays.
        QCOMPARE(ask(m, "00 10 02 44 00 02 04 00 00 00 07"), QStringLiteral("00 90 03"));
        // The refused block carried 0 for this register, which differs from its present 1, so a
        // half-done write would show here.
        QCOMPARE(ask(m, "00 03 02 44 00 01"), QStringLiteral("00 03 02 00 01"));
        QCOMPARE(ask(m, "00 06 00 07 00 99"), QStringLiteral("00 86 03"));
        QCOMPARE(ask(m, "00 03 00 07 00 01"), QStringLiteral("00 03 02 00 00"));
    }

    void newStationAddressTakesEffect()
    {
        SimModule m;
        // The echo still carries the old address 01, as the master is waiting for that one. From
        // the next request on, station 1 is silent and station 5 answers, while station 0 keeps
        // working.
        QCOMPARE(ask(m, "01 06 00 01 00 05"), QStringLiteral("01 06 00 01 00 05"));
        QCOMPARE(ask(m, "01 03 00 01 00 01"), QString());
        QCOMPARE(ask(m, "05 03 00 01 00 01"), QStringLiteral("05 03 02 00 05"));
        QCOMPARE(ask(m, "00 03 00 01 00 01"), QStringLiteral("00 03 02 00 05"));
    }

    // The debug-mode values come from the tool's settings; the defaults are
    // then refused.
    void debugModeValues()
    {
        SimModule::Options opt;
        opt.debugEnter = 0x1234;
        opt.debugLeave = 0x4321;
        SimModule m(opt);
        QVERIFY(!m.debugMode());
        // 0x5AA5 is the enter value of a default module, accepted in the answers table. Once the
        // options replace it, it is refused like any other value and debug mode stays off.
        QCOMPARE(ask(m, "00 06 01 0A 5A A5"), QStringLiteral("00 86 03"));
        QCOMPARE(ask(m, "00 06 01 0A 12 34"), QStringLiteral("00 06 01 0A 12 34"));
        QVERIFY(m.debugMode());
        QCOMPARE(ask(m, "00 06 01 0A 43 21"), QStringLiteral("00 06 01 0A 43 21"));
        QVERIFY(!m.debugMode());
    }

    void faultValues()
    {
        SimModule::Options opt;
        opt.faultCh2 = true;
        opt.faultModule = true;
        SimModule m(opt);
        // Drift is left on and the clock moved, so the checks below also show that drift does not
        // alter the fault value.
        m.setClock(123456);
        QCOMPARE(ask(m, "00 03 00 29 00 01"), QStringLiteral("00 03 02 F8 00"));
        QCOMPARE(ask(m, "00 03 00 05 00 01"), QStringLiteral("00 03 02 F8 00"));
        // The offset does not move the fault value.
        QCOMPARE(ask(m, "00 06 01 7D 00 0A"), QStringLiteral("00 06 01 7D 00 0A"));
        // 0xF800 is -2048 as a signed value. With the offset of 10 added it would read 0xF80A, and
        // a master could no longer recognise the fault.
        QCOMPARE(ask(m, "00 03 00 29 00 01"), QStringLiteral("00 03 02 F8 00"));
        QVERIFY(static_cast<qint16>(m.value(SimModule::Ch1Temp)) != SimModule::kFaultValue);
    }

    // The temperatures swing slowly around their bases, never far.
    void temperaturesDrift()
    {
        SimModule m;
        QSet<qint16> seen;
        // Gives 61 samples. The band of 15 either side of the base allows at most 31 different CH1
        // values.
        for (qint64 t = 0; t <= 300000; t += 5000) {
            m.setClock(t);
            const qint16 ch1 = static_cast<qint16>(m.value(SimModule::Ch1Temp));
            const qint16 ch2 = static_cast<qint16>(m.value(SimModule::Ch2Temp));
            QVERIFY2(qAbs(ch1 - 253) <= 15 && qAbs(ch2 - 248) <= 15, qPrintable(QString::number(t)));
            seen.insert(ch1);
        }
        // A module that ignored the clock would pass the range check above; requiring more than
        // ten distinct values rules that out.
        QVERIFY(seen.size() > 10);
        // A preset temperature holds.
        QVERIFY(m.preset(SimModule::Ch1Temp, 300));
        // Moves the clock after the preset, so an exact 300 shows that drift no longer touches
        // this register.
        m.setClock(75000);
        QCOMPARE(m.value(SimModule::Ch1Temp), quint16(300));
        // 0x0006 is no register, so preset reports failure through its return value.
        QVERIFY(!m.preset(0x0006, 1));
    }

    // A line of modules: each answers at its own station with its own
    // values, a silent one never, and station 0 reaches them all, so their
    // answers collide into a frame that is no answer. A line of one module
    // answers station 0 as the module always did.
    void lineOfModules_data()
    {
        QTest::addColumn<QString>("stations");
        QTest::addColumn<QString>("silent");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer"); // hex without CRC, "" silence, "collision" a frame that fails its CRC
        QTest::newRow("station 1") << "1,2,3" << "" << "01 03 00 28 00 02" << "01 03 04 00 FD 00 F8";
        // Each station reads 10 higher than the one before: CH1 is 253, 263 and 273 (0x0111) at
        // stations 1 to 3, which lets a test tell who answered.
        QTest::newRow("station 3: its own temperatures")
            << "1,2,3" << "" << "03 03 00 28 00 02" << "03 03 04 01 11 01 0C";
        QTest::newRow("a station not on the line") << "1,2,3" << "" << "04 03 00 28 00 02" << "";
        QTest::newRow("a silent station") << "1,2,3" << "2" << "02 03 00 28 00 02" << "";
        QTest::newRow("the others answer beside a silent one")
            << "1,2,3" << "2" << "03 03 00 28 00 01" << "03 03 02 01 11";
        QTest::newRow("station 0 on a line of three") << "1,2,3" << "" << "00 03 00 28 00 01" << "collision";
        // Only station 2 is left to speak, so its answer arrives whole: 0x0107 is 263, its own CH1
        // value, under the requested address 00.
        QTest::newRow("station 0 with all but one silent")
            << "1,2,3" << "1,3" << "00 03 00 28 00 01" << "00 03 02 01 07";
        // Two modules never send in step: even the same echo is garbage.
        QTest::newRow("a write to station 0 on a line") << "5,6" << "" << "00 06 01 7C 00 05" << "collision";
    }
    void lineOfModules()
    {
        QFETCH(QString, stations);
        QFETCH(QString, silent);
        QFETCH(QString, request);
        // SkipEmptyParts matters for the empty silent column: it gives an empty list, where a
        // plain split would give one empty string and so a station 0.
        QList<int> list, quiet;
        for (const QString &n : stations.split(QLatin1Char(','), Qt::SkipEmptyParts))
            list << n.toInt();
        for (const QString &n : silent.split(QLatin1Char(','), Qt::SkipEmptyParts))
            quiet << n.toInt();
        SimModule::Options o;
        o.drift = false;
        SimLine line(list, o);
        line.setSilent(QSet<int>(quiet.begin(), quiet.end()));
        const QByteArray reply = line.handleFrame(BuildFrame(request));
        QString got;
        if (!reply.isEmpty())
            got = CheckCRC(reply, static_cast<qint16>(reply.size())) ? GetHEXString(reply.left(reply.size() - 2))
                                                                     : QStringLiteral("collision");
        QTEST(got, "answer");
    }

    void oneModuleLineAnswersStationZero()
    {
        SimModule::Options o;
        o.drift = false;
        SimModule m(o);
        SimLine line(m);
        QCOMPARE(GetHEXString(line.handleFrame(frame("00 03 00 28 00 01")).left(5)), QStringLiteral("00 03 02 00 FD"));
        // Silence goes by the module's own station, 1, and not by the address in the request, so a
        // request to station 0 gets nothing either.
        line.setSilent({1});
        QVERIFY(line.handleFrame(frame("00 03 00 28 00 01")).isEmpty());
    }

    // A paced answer comes when its last character would on the wire: the
    // request's and the answer's characters, 3.5 characters of silence
    // (1.75 ms above 19200) and the turnaround.
    void pacedAnswerTime_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<qint64>("us");
        // (8 + 9 + 3.5) x 10 bits at 9600 = 21354.2 us, + 3 ms
        QTest::newRow("9600 8N1") << 9600 << 10 << qint64(24355);
        // (8 + 9 + 3.5) x 11 bits at 9600 = 23489.6 us, + 3 ms
        QTest::newRow("9600 8E1") << 9600 << 11 << qint64(26490);
        // (8 + 9) x 10 bits at 19200 = 8854.2 us, + 3.5 x 10 bits = 1822.9 us, + 3 ms
        QTest::newRow("19200 8N1") << 19200 << 10 << qint64(13678);
        // (8 + 9) x 10 bits at 38400 = 4427.1 us, + 1750 us fixed, + 3 ms
        QTest::newRow("38400 8N1: fixed silence") << 38400 << 10 << qint64(9178);
    }
    void pacedAnswerTime()
    {
        QFETCH(int, rate);
        QFETCH(int, bits);
        // 8 bytes is a read request and 9 a reply with two registers (3 + 4 + 2); 3000 is the
        // turnaround in microseconds.
        QTEST(SimPtyServer::pacedAnswerUs(8, 9, rate, bits, 3000), "us");
    }

    void spoiledReplies_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("pieces");
        const QString reply = GetHEXString(frame("00 03 02 00 FD"));
        const QString first = GetHEXString(frame("00 03 02 00 FD").left(3));
        const QString rest = GetHEXString(frame("00 03 02 00 FD").mid(3));
        // The reply has seven bytes. The first six are kept and the last CRC byte is changed by
        // XOR, so length and data stay right and only the CRC check can reject it.
        const QString badCrc = GetHEXString(frame("00 03 02 00 FD").left(6)) + QStringLiteral(" ") +
                               GetHEXString(QByteArray(1, static_cast<char>(frame("00 03 02 00 FD")[6] ^ 0x5A)));
        QTest::newRow("none") << "none" << QStringList{reply};
        QTest::newRow("crc") << "crc" << QStringList{badCrc};
        QTest::newRow("exception") << "exception" << QStringList{GetHEXString(frame("00 83 04"))};
        // Five of seven bytes: the data is complete but the CRC is missing.
        QTest::newRow("truncate") << "truncate" << QStringList{GetHEXString(frame("00 03 02 00 FD").left(5))};
        // The upper-case name shows that parseMisbehave ignores case.
        QTest::newRow("garbage") << "GARBAGE" << QStringList{QStringLiteral("FF 00 A5 5A 13")};
        // Both pieces together equal the untouched reply; only the list boundary tells this mode
        // from "none", so pieces must not be joined before comparing.
        QTest::newRow("split") << "split" << QStringList{first, rest};
        QTest::newRow("double") << "double" << QStringList{reply, reply};
        QTest::newRow("silent") << "silent" << QStringList{};
    }
    void spoiledReplies()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, pieces);
        const auto m = parseMisbehave(mode);
        // QVERIFY leaves the function on failure, so the optional is not dereferenced below when
        // the name was not recognised.
        QVERIFY(m.has_value());
        QStringList got;
        for (const QByteArray &p : spoilReply(frame("00 03 00 28 00 01"), frame("00 03 02 00 FD"), *m))
            got << GetHEXString(p);
        QCOMPARE(got, pieces);
        // No request answered, nothing to spoil.
        QVERIFY(spoilReply(frame("02 03 00 28 00 01"), QByteArray(), *m).isEmpty());
        // An unknown name yields no value and does not fall back to a default mode.
        QVERIFY(!parseMisbehave(QStringLiteral("sometimes")).has_value());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSimModule)
#include "test_simmodule.moc"
