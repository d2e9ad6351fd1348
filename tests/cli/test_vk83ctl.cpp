// build/vk83ctl against build/vk83sim on a pseudo-terminal: every field read
// and written, profiles, refusals that send nothing, faults and their exit
// codes, port numbers, bus inventory, watch.
#include "FrameCodec.h"
#include "ProgramRun.h"
#include "Pty.h"
#include "RegisterTable.h"
#include "SettingsStore.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QSerialPort>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Parses what a run printed on standard output. Text that is not a JSON object gives an empty
// object, and each key looked up in it then reads as undefined, so a comparison with a real value
// fails as a test failure instead of crashing.
QJsonObject json(const Run &r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Frames the module has logged so far (its -v log), once the log is quiet.
int frameCount(SimProcess &sim)
{
    // waitForReadyRead waits on the current read channel only, and the frame log comes on standard
    // error. Left on standard output, the wait below would not see the log arrive.
    sim.process().setReadChannel(QProcess::StandardError);
    // Each arrival starts a new wait of 150 ms, so the loop ends once the log has been quiet that
    // long. Every call therefore costs at least that time, and a module that logged without a
    // pause would keep it here.
    while (sim.process().waitForReadyRead(150))
        sim.stderrText();
    // The count relies on stderrText giving everything logged since the start, as the texts
    // fetched in the loop are dropped. It is a running total: callers take it before and after a
    // run and compare the two.
    return QString::fromLocal8Bit(sim.stderrText()).count(QStringLiteral("] RX "));
}

} // namespace

// Most tests talk to the one module in m_sim and leave their values in its registers, so a test
// that needs a certain start value sets it first. Tests that need a fault, a fixed rate or several
// stations start their own module under another COM number. The window's settings are shared with
// the program under test too: what a test saves there it deletes again before it checks results.
class TestVk83ctl : public QObject {
    Q_OBJECT
    SimProcess m_sim; // COM1, shared by the field tests, frames logged
    QString com1() const { return QStringLiteral("COM1"); }

private slots:
    // Qt Test runs this first and skips the test functions if it fails. The options matter to
    // later tests: without drift two reads of a temperature agree, -v gives the log that
    // frameCount counts, and 300 in register 0x0021 is the random_id the field rows expect.
    void initTestCase()
    {
        QVERIFY(SimProcess::prepareSuite());
        QVERIFY2(QFileInfo(ctlPath()).isExecutable(), qPrintable(ctlPath()));
        QVERIFY2(m_sim.start({QStringLiteral("--com"), QStringLiteral("1"), QStringLiteral("--no-drift"),
                              QStringLiteral("-v"), QStringLiteral("--set"), QStringLiteral("0x0021=300")},
                             true),
                 qPrintable(m_sim.errorString()));
    }

    // The two empty strings steer fields(): an empty value means nothing is set before the read,
    // an empty text means the read itself must be refused. The rows run in this order on the
    // shared module, so each set stays in force for the rows and tests after it, except the
    // station, which is put back.
    void fields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value"); // empty: read only
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QStringList>("extra");
        // The last four rows change how the module is reached, which set refuses without --yes;
        // the other fields must be accepted without it.
        const QStringList none, yes{QStringLiteral("--yes")};
        QTest::newRow("ch1") << "ch1" << "" << "25.3 \u00B0C" << QVariant(25.3) << none;
        QTest::newRow("ch2") << "ch2" << "" << "24.8 \u00B0C" << QVariant(24.8) << none;
        QTest::newRow("module_temp") << "module_temp" << "" << "29.1 \u00B0C" << QVariant(29.1) << none;
        QTest::newRow("random_id") << "random_id" << "" << "300" << QVariant(300) << none;
        QTest::newRow("sensor_type") << "sensor_type" << "PT1000" << "PT1000" << QVariant("PT1000") << none;
        // Offsets are held in tenths within -12.8 to 12.7, so 12.7 in the next row is the highest
        // one accepted, while -1.5 shows that the sign survives the way there and back.
        QTest::newRow("offset1") << "offset1" << "-1.5" << "-1.5 \u00B0C" << QVariant(-1.5) << none;
        QTest::newRow("offset2") << "offset2" << "12.7" << "12.7 \u00B0C" << QVariant(12.7) << none;
        QTest::newRow("out1.mode number") << "out1.mode" << "0" << "0-20mA/0-10V" << QVariant("0-20mA/0-10V") << none;
        QTest::newRow("out2.mode name") << "out2.mode" << "4-20mA/2-10V" << "4-20mA/2-10V" << QVariant("4-20mA/2-10V")
                                        << none;
        QTest::newRow("out1.upper") << "out1.upper" << "150.5" << "150.5 \u00B0C" << QVariant(150.5) << none;
        QTest::newRow("out2.upper") << "out2.upper" << "-20" << "-20 \u00B0C" << QVariant(-20) << none;
        // The lowest value a signed 16-bit register of tenths can hold: -3276.8 is stored as
        // -32768. One step wrong in scaling or sign would show here first.
        QTest::newRow("out1.lower") << "out1.lower" << "-3276.8" << "-3276.8 \u00B0C" << QVariant(-3276.8) << none;
        QTest::newRow("out2.lower") << "out2.lower" << "0.1" << "0.1 \u00B0C" << QVariant(0.1) << none;
        QTest::newRow("out1.fullscale") << "out1.fullscale" << "100" << "100" << QVariant(100) << none;
        QTest::newRow("out2.fullscale") << "out2.fullscale" << "-3276" << "-3276" << QVariant(-3276) << none;
        QTest::newRow("out1.value") << "out1.value" << "4000" << "" << QVariant() << none;
        QTest::newRow("out2.value") << "out2.value" << "0" << "" << QVariant() << none;
        QTest::newRow("baud") << "baud" << "19200" << "19200" << QVariant(19200) << yes;
        QTest::newRow("parity") << "parity" << "even" << "even" << QVariant("even") << yes;
        QTest::newRow("stop_bits") << "stop_bits" << "2" << "2" << QVariant(2) << yes;
        QTest::newRow("station") << "station" << "7" << "7" << QVariant(7) << yes;
    }
    // Sets the field if the row has a value, then reads it back in two further runs, as text and
    // as JSON. Each run is a process of its own, so what is read must come from the module and not
    // from anything the set remembered.
    void fields()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, text);
        QFETCH(QVariant, expected);
        QFETCH(QStringList, extra);
        const QStringList line{QStringLiteral("-p"), com1()};
        if (!value.isEmpty()) {
            // The standard error must be empty as well as the exit code 0: a set that rounds its
            // value also ends with 0 and shows it only by a note there.
            const Run set = ctl(line + QStringList{QStringLiteral("set"), field + QLatin1Char('=') + value} + extra);
            QVERIFY2(set.code == 0, qPrintable(set.err));
            QCOMPARE(set.err, QString());
        }
        const Run read = ctl(line + QStringList{QStringLiteral("read"), field});
        // A write-only field cannot be read back, so its set is judged by exit code and empty
        // standard error alone. The read must be refused with a message naming the field, and the
        // comparisons of text and JSON below do not apply.
        if (text.isEmpty()) { // write only
            QCOMPARE(read.code, 1);
            QCOMPARE(read.err, QStringLiteral("vk83ctl: %1 is write only\n").arg(field));
            return;
        }
        QCOMPARE(read.code, 0);
        QCOMPARE(read.out, QStringLiteral("%1  %2\n").arg(field, text));
        const Run rj = ctl(line + QStringList{QStringLiteral("--json"), QStringLiteral("read"), field});
        QCOMPARE(rj.code, 0);
        // The JSON carries the bare value without its unit: a number for a temperature, a name for
        // a sensor type or mode. A missing key gives an undefined value, which matches none of the
        // expected ones.
        const QJsonObject f = json(rj)[QStringLiteral("fields")][field].toObject();
        QCOMPARE(f[QStringLiteral("value")].toVariant(), expected);
        if (field == QLatin1String("station")) // back where the other rows expect it
            QCOMPARE(ctl(line +
                         QStringList{QStringLiteral("set"), QStringLiteral("station=1"), QStringLiteral("--yes")})
                         .code,
                     0);
    }

    // A value the register cannot hold as typed is stored as the nearest it
    // holds (tenths, halves to even), said on standard error; the exit stays
    // 0, as the module holds what it was sent.
    void roundedSetSaysSo_data()
    {
        // The two half rows belong together. 1.25 is 12.5 tenths and goes down to 12, 1.35 is 13.5
        // tenths and goes up to 14. Rounding halves up would make the first 13, rounding them down
        // would make the second 13, so only halves to even passes both.
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("note"); // empty: kept as typed
        const QString keeps = QStringLiteral(": the module keeps tenths (the nearest, halves to even)");
        QTest::newRow("half to even, down") << "offset1=1.25" << "1.2" << "offset1: 1.25 is stored as 1.2" + keeps;
        QTest::newRow("half to even, up") << "offset1=1.35" << "1.4" << "offset1: 1.35 is stored as 1.4" + keeps;
        // -0.04 is -0.4 tenths, which rounds to zero. It must be shown as 0, without a minus sign
        // left over from what was typed.
        QTest::newRow("below a tenth") << "offset2=-0.04" << "0" << "offset2: -0.04 is stored as 0" + keeps;
        QTest::newRow("hundredths") << "out1.upper=150.56"
                                    << "150.6"
                                    << "out1.upper: 150.56 is stored as 150.6" + keeps;
        QTest::newRow("tenths") << "offset1=1.2" << "1.2" << "";
        // Whether a note is due depends on the number and not on its spelling: 1.20 and 1.2 are
        // the same 12 tenths, so nothing was lost and nothing is said.
        QTest::newRow("trailing zero") << "offset1=1.20" << "1.2" << "";
        QTest::newRow("whole") << "out1.upper=100" << "100" << "";
    }
    void roundedSetSaysSo()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, stored);
        QFETCH(QString, note);
        const QStringList line{QStringLiteral("-p"), com1()};
        const Run set = ctl(line + QStringList{QStringLiteral("set"), assignment});
        QCOMPARE(set.code, 0);
        // The whole of standard error is compared, so a second note or a note for a value kept as
        // typed fails the row.
        QCOMPARE(set.err, note.isEmpty() ? QString() : QStringLiteral("vk83ctl: %1\n").arg(note));
        // The part before the equals sign is the field name to read back; the read then shows the
        // stored value and not the typed one.
        const QString field = assignment.section(QLatin1Char('='), 0, 0);
        const Run read = ctl(line + QStringList{QStringLiteral("read"), field});
        QCOMPARE(read.out, QStringLiteral("%1  %2 \u00B0C\n").arg(field, stored));
    }

    // A profile's value is rounded as set's is, and said so once the module
    // holds it, written or already there.
    void roundedApplySaysSo()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("p.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // offset1 needs rounding and offset2 does not, so the single expected note also shows that
        // a value kept as given is passed over in silence.
        f.write(R"({"format": "vk83ctl-profile", "version": 1, "offset1": 1.25, "offset2": 2})");
        f.close();
        const QStringList line{QStringLiteral("-p"), com1()};
        const QString note =
            QStringLiteral("vk83ctl: offset1: 1.25 is stored as 1.2: the module keeps tenths (the nearest, "
                           "halves to even)\n");
        // Puts offset1 at a value other than 1.2, so that the first apply has something to write.
        // The tests before this one leave 1.2 there, and the first round would then already report
        // it as unchanged.
        QCOMPARE(ctl(line + QStringList{QStringLiteral("set"), QStringLiteral("offset1=0")}).code, 0);
        // The same profile is applied twice. The first run writes 12 tenths; the second must
        // compare the rounded value with the register and find them equal. Comparing the 1.25 of
        // the profile instead would write on every run and never report unchanged.
        for (const char *status : {"written", "unchanged"}) {
            const Run apply = ctl(line + QStringList{QStringLiteral("apply"), f.fileName()});
            QCOMPARE(apply.code, 0);
            QCOMPARE(apply.err, note);
            QVERIFY2(apply.out.contains(
                         QRegularExpression(QStringLiteral("^offset1 +1.2 +°C +%1$").arg(QLatin1String(status)),
                                            QRegularExpression::MultilineOption)),
                     qPrintable(apply.out));
        }
    }

    void readAllAndFault()
    {
        // A module of its own, as the broken second channel would upset the tests that share the
        // first one. The fault is a reading and not a failure of the read: the exit code stays 0
        // and the other fields are still listed.
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--no-drift"),
                            QStringLiteral("--fault-ch2")}),
                 qPrintable(sim.errorString()));
        const Run all = ctl({QStringLiteral("-p"), QStringLiteral("COM2"), QStringLiteral("read")});
        QCOMPARE(all.code, 0);
        QStringList names;
        // The first word of each line is the field name, so this keeps the names in the order
        // printed and drops values and units.
        for (const QString &l : all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << l.section(QLatin1Char(' '), 0, 0);
        // Both the set of fields and their order are fixed here. out1.value and out2.value are
        // absent because they are write only; a new readable field has to be added at its place.
        QCOMPARE(names.join(QLatin1Char(',')),
                 QStringLiteral(
                     "ch1,ch2,module_temp,sensor_type,offset1,offset2,out1.mode,out1.upper,out1.lower,out1.fullscale,"
                     "out2.mode,out2.upper,out2.lower,out2.fullscale,random_id,station,baud,parity,stop_bits"));
        QVERIFY(
            all.out.contains(QRegularExpression(QStringLiteral("^ch2 +fault$"), QRegularExpression::MultilineOption)));
        const QJsonObject ch2 =
            json(ctl({QStringLiteral("-p"), QStringLiteral("COM2"), QStringLiteral("--json"), QStringLiteral("read"),
                      QStringLiteral("ch2")}))[QStringLiteral("fields")][QStringLiteral("ch2")]
                .toObject();
        // isNull is true for a JSON null but not for a key that is absent, so this demands that
        // the value is present and null. The reading that stands for the fault is given apart, as
        // raw, so that nobody takes it for a temperature.
        QVERIFY(ch2[QStringLiteral("value")].isNull());
        QCOMPARE(ch2[QStringLiteral("fault")].toBool(), true);
        QCOMPARE(ch2[QStringLiteral("raw")].toInt(), -2048);
    }

    // Each is refused before the port is touched: the module sees no frame.
    void refusalsSendNothing_data()
    {
        // Each row is a command line and the first line of its refusal. They cover bad values, bad
        // fields, options out of place and an output file that cannot be written, all of which can
        // be found out without asking the module.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("offset past tooltip")
            << QStringList{"set", "offset1=13"} << "offset1 takes -12.8 to 12.7 \u00B0C, not 13";
        // The good assignment stands before the bad one on purpose: if set wrote each field as it
        // came to it, offset2 would have gone out before out1.value was refused. 4001 is the first
        // value past the upper bound.
        QTest::newRow("one bad among good")
            << QStringList{"set", "offset2=1", "out1.value=4001"} << "out1.value takes 0 to 4000, not 4001";
        QTest::newRow("unknown sensor") << QStringList{"set", "sensor_type=PT500"}
                                        << "sensor_type takes one of PT100, PT1000, K, J, R, S, T, E, B, N, RES, not "
                                           "\"PT500\"";
        QTest::newRow("read only") << QStringList{"set", "ch1=5"} << "ch1 is read only";
        QTest::newRow("line setting without --yes")
            << QStringList{"set", "station=5"} << "station changes how the module is reached; add --yes to change it";
        // --yes is given here and in the other baud rows, so the refusal is about the rate and not
        // about the missing consent. The option allows the change of a line setting but does not
        // lift the checks on the value.
        QTest::newRow("43000") << QStringList{"set", "baud=43000", "--yes"}
                               << "baud 43000 cannot be used on the PC side; the window refuses it too";
        QTest::newRow("no value") << QStringList{"set", "offset1"} << "\"offset1\": expected FIELD=VALUE";
        // The fields offered are the ones that can be read, so out1.value and out2.value are not
        // among them. The list is part of the expected text and changes with the register table.
        QTest::newRow("unknown field") << QStringList{"read", "ch3"}
                                       << "unknown field \"ch3\" (fields: ch1, ch2, module_temp, sensor_type, offset1, "
                                          "offset2, out1.mode, out1.upper, out1.lower, out1.fullscale, out2.mode, "
                                          "out2.upper, out2.lower, out2.fullscale, random_id, station, baud, parity, "
                                          "stop_bits)";
        QTest::newRow("option of another command")
            << QStringList{"read", "--csv"} << "--csv belongs to the command watch";
        QTest::newRow("station out of range")
            << QStringList{"-a", "248", "read"} << "--station 248: expected a station from 0 to 247";
        QTest::newRow("56000")
            << QStringList{"set", "baud=56000", "--yes"}
            << "baud 56000: no PC port opens this rate, so the module would be out of reach until it is reset at "
               "power-up; choose one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";
        QTest::newRow("rate not in the list")
            << QStringList{"set", "baud=12345", "--yes"}
            << "baud takes one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, not \"12345\"";
        QTest::newRow("scan at a rate no line runs at")
            << QStringList{"-b", "56000", "scan"} << "-b 56000: the serial line cannot run at this rate";
        // The target is tried before the module is read. Otherwise a dump would go through all its
        // reads and only then find that it has nowhere to put them.
        QTest::newRow("dump into a folder that is not there")
            << QStringList{"dump", "-o", "/vk83-no-such-folder/p.json"}
            << "cannot write /vk83-no-such-folder/p.json: No such file or directory";
    }
    void refusalsSendNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // frameCount waits until the log is quiet, so frames still being logged for an earlier
        // test are counted here and not held against this one. The second count waits in the same
        // way, which gives a frame sent by mistake the time to show up.
        const int before = frameCount(m_sim);
        const Run r = ctl(QStringList{QStringLiteral("-p"), com1()} + args);
        QCOMPARE(r.code, 1);
        // Only the first line is compared, so a refusal may go on with further lines. Standard
        // output has to stay empty, so that a script reading it gets nothing half done.
        QCOMPARE(r.err.section(QLatin1Char('\n'), 0, 0), QStringLiteral("vk83ctl: ") + error);
        QCOMPARE(r.out, QString());
        QCOMPARE(frameCount(m_sim), before);
    }

    // Dumps a known state, changes five fields, applies the dump and dumps again; the two files
    // must be equal. Between these steps a dry run is checked to leave the module alone, and the
    // frames of the real apply are counted.
    void profileRoundTrip()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.json")),
                      second = dir.filePath(QStringLiteral("second.json"));
        const QStringList line{QStringLiteral("-p"), com1()};
        // Fixes three of the five fields changed later, so the first dump holds K, 0.5 and 12 for
        // them whatever earlier tests left.
        QCOMPARE(ctl(line + QStringList{QStringLiteral("set"), QStringLiteral("sensor_type=K"),
                                        QStringLiteral("offset1=0.5"), QStringLiteral("out2.fullscale=12")})
                     .code,
                 0);
        QCOMPARE(ctl(line + QStringList{QStringLiteral("dump"), QStringLiteral("-o"), first}).code, 0);
        // Each of these five must differ from what the first dump holds, as the five writes
        // expected in the frame count depend on it. For out1.mode and out2.upper that rests on the
        // values left by the tests before.
        const Run change =
            ctl(line + QStringList{QStringLiteral("set"), QStringLiteral("sensor_type=N"), QStringLiteral("offset1=-2"),
                                   QStringLiteral("out1.mode=1"), QStringLiteral("out2.upper=42.1"),
                                   QStringLiteral("out2.fullscale=-7")});
        QCOMPARE(change.code, 0);

        // A dry run names the frames and writes nothing.
        const Run dry = ctl(
            line + QStringList{QStringLiteral("--json"), QStringLiteral("apply"), first, QStringLiteral("--dry-run")});
        QCOMPARE(dry.code, 0);
        const QJsonObject fields = json(dry)[QStringLiteral("fields")].toObject();
        // The announced frame is function 06, write single register: register 0x0007 is the sensor
        // type, and 0x10 is the number for K, the type in the profile. BuildFrame is given the
        // body only and adds the check bytes.
        QCOMPARE(fields[QStringLiteral("sensor_type")][QStringLiteral("frame")].toString(),
                 GetHEXString(BuildFrame(QStringLiteral("00 06 00 07 00 10"))));
        QCOMPARE(fields[QStringLiteral("offset2")][QStringLiteral("action")].toString(), QStringLiteral("unchanged"));
        // The module still has N from the change above, while the dry run announced K: nothing was
        // sent.
        QCOMPARE(ctl(line + QStringList{QStringLiteral("read"), QStringLiteral("sensor_type")}).out,
                 QStringLiteral("sensor_type  N\n"));

        // Taken after the dry run and the read, so that only the frames of the real apply are
        // counted. Its second ten reads are the check that the module now holds the profile. An
        // apply that rewrote unchanged fields, or read each offset by itself, would change the
        // sum.
        const int before = frameCount(m_sim);
        const Run apply = ctl(line + QStringList{QStringLiteral("apply"), first});
        QVERIFY2(apply.code == 0, qPrintable(apply.err));
        QVERIFY(apply.out.contains(
            QRegularExpression(QStringLiteral("^offset1 +0.5 +°C +written$"), QRegularExpression::MultilineOption)));
        QVERIFY(apply.out.contains(
            QRegularExpression(QStringLiteral("^offset2 +.* unchanged$"), QRegularExpression::MultilineOption)));
        // Ten reads (sensor type, both offsets in one, eight output registers),
        // five writes, the same ten reads again.
        QCOMPARE(frameCount(m_sim) - before, 10 + 5 + 10);

        QCOMPARE(ctl(line + QStringList{QStringLiteral("dump"), QStringLiteral("-o"), second}).code, 0);
        // Compared byte for byte, so a dump must depend on nothing but the module's values: a time
        // stamp or a varying order of keys would break this, as would a field that the profile
        // leaves out of one of the two dumps.
        QFile a(first), b(second);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
    }

    void badProfileWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // A valid beginning with a trailing comma, so each row adds just its own mistake. The rows
        // that are wrong in format or version spell out the whole text instead.
        const QByteArray head = R"({"format": "vk83ctl-profile", "version": 1, )";
        QTest::newRow("unknown key") << head + R"("offset1": 1, "offset3": 1})" << "offset3: unknown key";
        QTest::newRow("unknown output key") << head + R"("out1": {"upper": 1, "gain": 2}})" << "out1.gain: unknown key";
        QTest::newRow("wrong type") << head + R"("offset1": "1"})" << "offset1: expected a number";
        QTest::newRow("sensor as number") << head + R"("sensor_type": 1})" << "sensor_type: expected a name";
        // offset1 is good and comes first, yet must not be written: the profile is checked to its
        // end before any frame goes out. The message names the nested key by its full field name,
        // out2.upper.
        QTest::newRow("out of range after a good one")
            << head + R"("offset1": 1, "out2": {"upper": 4000}})" << "out2.upper takes -3276.8 to 3276.7 °C, not 4000";
        QTest::newRow("newer version") << QByteArray(R"({"format": "vk83ctl-profile", "version": 2, "offset1": 1})")
                                       << "version: expected 1, this vk83ctl reads no other";
        // Only the beginning of the message; the position that follows it is left open, which is
        // why the test looks for the text inside standard error instead of comparing the whole.
        QTest::newRow("not JSON") << QByteArray("offset1=1") << "not JSON: illegal value at offset";
        // The JSON reader keeps the last of two keys: the profile would write
        // one register twice or say two things of it.
        QTest::newRow("key twice") << head + R"("offset1": 1, "offset2": 0, "offset1": 2})" << "offset1: given twice";
        // The null counts as a second mention. If nulls were dropped before looking for doubles,
        // the profile would pass with the value 1.
        QTest::newRow("key twice, once null") << head + R"("offset1": 1, "offset1": null})" << "offset1: given twice";
        QTest::newRow("output key twice")
            << head + R"("out1": {"upper": 1, "lower": 0, "upper": 2}})" << "out1.upper: given twice";
        // In a raw string the escape reaches the JSON reader as typed, and the reader turns it
        // into the letter l. The two keys are the same only after decoding, so a search for
        // doubles in the undecoded text would miss this one.
        QTest::newRow("key twice, once escaped")
            << head + R"("out2": {"lower": 1, "\u006cower": 2}})" << "out2.lower: given twice";
        QTest::newRow("output twice") << head + R"("out1": {"upper": 1}, "out1": {"lower": 2}})" << "out1: given twice";
        QTest::newRow("format twice") << QByteArray(R"({"format": "vk83ctl-profile", "format": "x", "version": 1})")
                                      << "format: given twice";
        // The same register can be named by a dotted key or inside the object of its output.
        // Neither spelling is a repeated key for JSON, so this double shows only once both are
        // brought to one field name.
        QTest::newRow("field in both forms") << head + R"("out1.upper": 80, "out1": {"upper": 90}})"
                                             << "out1.upper: given twice, as \"upper\" in \"out1\" and \"out1.upper\"";
        // The spaces alone fill the 64 KiB, and the text around them goes past it. Apart from its
        // length the profile is valid, so nothing but the bound can refuse it.
        QTest::newRow("past the bound") << head + QByteArray(64 * 1024, ' ') + R"("offset1": 1})"
                                        << "longer than 64 KiB, which no profile is";
    }
    void badProfileWritesNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("p.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        const int before = frameCount(m_sim);
        const Run r = ctl({QStringLiteral("-p"), com1(), QStringLiteral("apply"), f.fileName()});
        QCOMPARE(r.code, 1);
        // The message begins with the file's name and then the key, so that someone applying
        // several profiles can tell which one is wrong and where.
        QVERIFY2(r.err.contains(QStringLiteral("vk83ctl: %1: %2").arg(f.fileName(), error)), qPrintable(r.err));
        QCOMPARE(frameCount(m_sim), before);
    }

    // A source that does not end (a device, a pipe kept open) is refused at
    // the bound, without waiting for its end or filling the memory.
    void profileFromEndlessSource_data()
    {
        // Neither source ever reports its end. Zeros from the device come without limit, while
        // standard input delivers 100 KiB, more than the bound of 64, and then stays open without
        // sending more.
        QTest::addColumn<QString>("path");
        QTest::newRow("device") << "/dev/zero";
        QTest::newRow("standard input kept open") << "-";
    }
    void profileFromEndlessSource()
    {
        QFETCH(QString, path);
        const int before = frameCount(m_sim);
        // The time limit turns a hang into a failed check: an apply that read to the end before
        // looking at the length would be reported by timedOut after 10 s and not block the suite.
        RunOptions endless;
        endless.timeoutMs = 10000;
        if (path == QLatin1String("-"))
            endless.input = QByteArray(100 * 1024, ' '); // and never closed
        const Run r = ctl({QStringLiteral("-p"), com1(), QStringLiteral("apply"), path}, endless);
        QVERIFY2(!r.timedOut, "apply waits for the end of its input");
        QCOMPARE(r.code, 1);
        // The source is named as it was typed, so standard input appears as a dash.
        QCOMPARE(r.err, QStringLiteral("vk83ctl: %1: longer than 64 KiB, which no profile is\n").arg(path));
        QCOMPARE(frameCount(m_sim), before);
    }

    // The exit code tells kinds of failure apart, here and in the tests below: 1 for a command
    // that is refused, 2 for a port that cannot be used, 3 when no valid reply came, 4 when the
    // module answered with an exception, 5 when it does not hold what it was sent. The %1 in a
    // message is the module's device path, known only once it has started.
    void faults_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        const QStringList readCh1{"read", "ch1"};
        QTest::newRow("silent") << QStringList{"--misbehave", "silent"} << readCh1 << 3
                                << "vk83ctl: reading ch1 (0x0028): no valid reply from station 0 on %1 at 9600 8N1 "
                                   "after 3 tries (timed out)";
        QTest::newRow("bad CRC every time")
            << QStringList{"--misbehave", "crc"} << readCh1 << 3
            << "vk83ctl: reading ch1 (0x0028): no valid reply from station 0 on %1 at 9600 8N1 after 3 tries (bad CRC)";
        // The misbehaviour ends after two replies. With the default of two retries the third try
        // gets a good one, and the bad ones before it leave no trace in exit code or standard
        // error. The next row allows one retry, so both of its tries meet a bad reply.
        QTest::newRow("bad CRC twice, third try good")
            << QStringList{"--misbehave", "crc", "--misbehave-count", "2"} << readCh1 << 0 << "";
        QTest::newRow("bad CRC twice, one retry")
            << QStringList{"--misbehave", "crc", "--misbehave-count", "2"}
            << QStringList{"--retries", "1", "read", "ch1"} << 3
            << "vk83ctl: reading ch1 (0x0028): no valid reply from station 0 on %1 at 9600 8N1 after 2 tries (bad CRC)";
        QTest::newRow("exception") << QStringList{"--misbehave", "exception"} << readCh1 << 4
                                   << "vk83ctl: reading ch1 (0x0028): the module answered exception 04 (device "
                                      "failure)";
        QTest::newRow("exception on a write")
            << QStringList{"--misbehave", "exception"} << QStringList{"set", "offset1=1"} << 4
            << "vk83ctl: writing offset1 (0x017C): the module answered exception 04 (device failure)";
        // The module acknowledges the writes but keeps its old values, so only reading back
        // reveals it. Both fields are reported, not just the first, with the values 0 and 100 the
        // module started with.
        QTest::newRow("writes ignored")
            << QStringList{"--ignore-writes"} << QStringList{"set", "offset1=1", "out1.upper=80"} << 5
            << "vk83ctl: offset1: wrote 1, read back 0\nvk83ctl: out1.upper: wrote 80, read back 100";
        // The same module and kind of write as above, but without reading back the loss goes
        // unnoticed: the run ends with 0 and says nothing. This is what --no-verify gives up.
        QTest::newRow("writes ignored, not verified")
            << QStringList{"--ignore-writes"} << QStringList{"set", "offset1=1", "--no-verify"} << 0 << "";
        // PROFILE is replaced in faults() by the path of a file made for the row, which is not
        // known when the rows are written down.
        QTest::newRow("writes ignored, apply") << QStringList{"--ignore-writes"} << QStringList{"apply", "PROFILE"} << 5
                                               << "vk83ctl: offset2: profile has 3, module reads 0";
    }
    void faults()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString profile = dir.filePath(QStringLiteral("p.json"));
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"format": "vk83ctl-profile", "version": 1, "offset2": 3})");
        f.close();
        args.replaceInStrings(QStringLiteral("PROFILE"), profile);

        // Every row gets a fresh module, so a limited number of bad replies starts from the full
        // count and the registers hold their start values, on which the read-back messages depend.
        SimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--com"), QStringLiteral("3")} + simArgs),
                 qPrintable(sim.errorString()));
        // A shorter wait than the default keeps the rows with three silent tries quick. The number
        // of tries is left alone, as the messages name it.
        const Run r = ctl(QStringList{QStringLiteral("-p"), QStringLiteral("COM3"), QStringLiteral("--timeout"),
                                      QStringLiteral("300")} +
                          args);
        QCOMPARE(r.code, code);
        // Messages without a %1 pass through arg unchanged; Qt only prints a warning about the
        // missing place. Rows without a message demand an empty standard error, so retries that
        // succeed must be silent.
        if (!error.isEmpty())
            QCOMPARE(r.err, error.arg(sim.devicePath()) + QLatin1Char('\n'));
        else
            QCOMPARE(r.err, QString());
    }

    void portProblems_data()
    {
        // Both rows end with 2, the code for the port. A path is reported as it stands; for a
        // number the message also tells which settings file was searched, and the test asks
        // SettingsStore for that file's path.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");
        QTest::newRow("no such path") << "/dev/vk83-none" << "vk83ctl: port /dev/vk83-none: no such device";
        QTest::newRow("no such number") << "COM9"
                                        << "vk83ctl: port COM9: no such port (no Ports/COM9 entry in %1 and no serial "
                                           "device numbered so)";
    }
    void portProblems()
    {
        QFETCH(QString, port);
        QFETCH(QString, error);
        const Run r = ctl({QStringLiteral("-p"), port, QStringLiteral("read"), QStringLiteral("ch1")});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, error.arg(SettingsStore::filePath()) + QLatin1Char('\n'));
    }

    // The window's numbering, remembered port and remembered rate.
    void windowSettings()
    {
        // The module answers at 19200 only, so a reply proves that this rate was really used, and
        // 4242 proves that it came from this module and not from another one still on a port.
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("5"), QStringLiteral("--only-baud"),
                            QStringLiteral("19200"), QStringLiteral("--set"), QStringLiteral("0x0021=4242")}),
                 qPrintable(sim.errorString()));
        const Run ports = ctl({QStringLiteral("--json"), QStringLiteral("ports")});
        bool listed = false;
        // Other ports of the machine may be listed as well, so the loop looks for one entry in
        // which both the name and the device match.
        for (const QJsonValue &p : json(ports)[QStringLiteral("ports")].toArray())
            listed |= p[QStringLiteral("name")].toString() == QLatin1String("COM5") &&
                      p[QStringLiteral("device")].toString() == sim.devicePath();
        QVERIFY2(listed, qPrintable(ports.out));

        // The port name is given in small letters here and must be found all the same.
        QCOMPARE(ctl({QStringLiteral("-p"), QStringLiteral("com5"), QStringLiteral("-b"), QStringLiteral("19200"),
                      QStringLiteral("read"), QStringLiteral("random_id")})
                     .out,
                 QStringLiteral("random_id  4242\n"));
        // Run before anything is saved: with neither -p nor a remembered port the command is
        // refused with 1, instead of some port being tried.
        const Run none = ctl({QStringLiteral("read"), QStringLiteral("random_id")});
        QCOMPARE(none.code, 1);
        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("ComPort"), QStringLiteral("5"));
        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
        const Run remembered = ctl({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("random_id")});
        // Overwrites only the rate, so the next run still finds the port but gets a rate that is
        // no number. It is expected to fail, hence the short wait and no retries.
        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("BaudRate"), QStringLiteral("fast"));
        const Run fallback = ctl({QStringLiteral("--timeout"), QStringLiteral("100"), QStringLiteral("--retries"),
                                  QStringLiteral("0"), QStringLiteral("read"), QStringLiteral("random_id")});
        // Deleted before the results are checked, because a failing QCOMPARE leaves the function
        // at once. Settings left behind would then give later runs a remembered port and rate.
        SettingsStore::DeleteSetting(QStringLiteral("Config"), QStringLiteral("ComPort"));
        SettingsStore::DeleteSetting(QStringLiteral("Config"), QStringLiteral("BaudRate"));
        QCOMPARE(remembered.code, 0);
        // "port" is the port as named (here the remembered number), "device" its path.
        QCOMPARE(json(remembered)[QStringLiteral("device")].toString(), sim.devicePath());
        QCOMPARE(json(remembered)[QStringLiteral("port")].toString(), QStringLiteral("COM5"));
        QCOMPARE(json(remembered)[QStringLiteral("baud")].toInt(), 19200);
        // An unusable remembered rate is 9600, where this module is silent.
        QCOMPARE(fallback.code, 3);
        QVERIFY2(fallback.err.contains(QStringLiteral("at 9600 8N1")), qPrintable(fallback.err));
    }

    // The window's remembered rate goes with its remembered port only.
    void rememberedRateBelongsToRememberedPort_data()
    {
        // The rate saved is 19200 in every row, and 9600 is what applies without it. What changes
        // is whether the port asked for is the remembered one: COM3 with 4 remembered is another
        // port, while com3 and the device path of the same module both lead back to the remembered
        // 3.
        QTest::addColumn<QString>("remembered"); // Config/ComPort; BaudRate is 19200
        QTest::addColumn<QString>("port");       // -p; empty: the module's device path
        QTest::addColumn<int>("baud");
        QTest::newRow("another port") << "4" << "COM3" << 9600;
        QTest::newRow("the remembered port") << "3" << "com3" << 19200;
        QTest::newRow("the remembered port by its path") << "3" << "" << 19200;
    }
    void rememberedRateBelongsToRememberedPort()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, port);
        QFETCH(int, baud);
        SimProcess sim;
        // Started without --only-baud, so that the run succeeds at 9600 as well as at 19200 and
        // the rate is judged from the JSON alone, not from whether the module answered.
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("ComPort"), remembered);
        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
        const Run r = ctl({QStringLiteral("--json"), QStringLiteral("-p"), port.isEmpty() ? sim.devicePath() : port,
                           QStringLiteral("read"), QStringLiteral("random_id")});
        // Removed ahead of the checks for the same reason as in windowSettings: a failed check
        // returns at once and would leave them for the next test.
        SettingsStore::DeleteSetting(QStringLiteral("Config"), QStringLiteral("ComPort"));
        SettingsStore::DeleteSetting(QStringLiteral("Config"), QStringLiteral("BaudRate"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(json(r)[QStringLiteral("baud")].toInt(), baud);
    }

    // Covers the two uses of scan with one module set to station 5 and 19200: searching rates
    // through station 0, and asking a range of stations by number. The first shows at which rate
    // something answers, the second which station it is.
    void scan()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("6"), QStringLiteral("--station"),
                            QStringLiteral("5"), QStringLiteral("--only-baud"), QStringLiteral("19200"),
                            QStringLiteral("--set"), QStringLiteral("0x0021=777")}),
                 qPrintable(sim.errorString()));
        // Station 0 over the rates: found at its rate.
        const Run find = ctl({QStringLiteral("--json"), QStringLiteral("--timeout"), QStringLiteral("300"),
                              QStringLiteral("scan"), QStringLiteral("--ports"), QStringLiteral("COM6")});
        QCOMPARE(find.code, 0);
        const QJsonArray found = json(find)[QStringLiteral("modules")].toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][QStringLiteral("baud")].toInt(), 19200);
        // The module is found through station 0, and that is what is reported, although its own
        // station is 5.
        QCOMPARE(found[0][QStringLiteral("station")].toInt(), 0);
        // Inventory of the bus: the one module, at its own station.
        const Run inv = ctl({QStringLiteral("-p"), QStringLiteral("COM6"), QStringLiteral("--timeout"),
                             QStringLiteral("300"), QStringLiteral("scan"), QStringLiteral("--rates"),
                             QStringLiteral("9600,19200"), QStringLiteral("--stations"), QStringLiteral("1-8")});
        QCOMPARE(inv.code, 0);
        // Eight stations at two rates are asked, and exactly one line may come out. Its random_id
        // of 777 ties it to this module, and the whole output is compared, so a station listed
        // twice would fail.
        QCOMPARE(inv.out, QStringLiteral("COM6  %1  19200  station 5  random_id 777\n").arg(sim.devicePath()));
        // The module is silent at 9600. A scan that finds nobody ends with 3, the code of a
        // missing reply, so that a script can tell it from a scan that found something.
        const Run nobody = ctl({QStringLiteral("-p"), QStringLiteral("COM6"), QStringLiteral("scan"),
                                QStringLiteral("--rates"), QStringLiteral("9600")});
        QCOMPARE(nobody.code, 3);
        QCOMPARE(nobody.err, QStringLiteral("vk83ctl: scan: no module answered\n"));
    }

    // A line of three modules paced as a wire, the second silent: each
    // station answers with its own values, one try each (so a request that
    // follows a reply without the line's 3.5 characters of quiet, which the
    // modules would take as part of that reply, fails the read); the silent
    // one times out; station 0 reaches them all and their answers collide.
    void lineOfModules()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("9"), QStringLiteral("--no-drift"),
                            QStringLiteral("--stations"), QStringLiteral("1-3"), QStringLiteral("--silent"),
                            QStringLiteral("2")}),
                 qPrintable(sim.errorString()));
        // No retries, so a single spoilt exchange fails the run and is not hidden by a second try.
        // The five fields lie in different places of the register table, which makes the run send
        // several requests one after another, as the check of the quiet time needs.
        auto read = [](int station) {
            return ctl({QStringLiteral("-p"), QStringLiteral("COM9"), QStringLiteral("-a"), QString::number(station),
                        QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("--timeout"),
                        QStringLiteral("300"), QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("ch1"),
                        QStringLiteral("ch2"), QStringLiteral("module_temp"), QStringLiteral("random_id"),
                        QStringLiteral("offset1")});
        };
        // The random ids of the stations must differ. Two equal ones, or two that are missing and
        // read as 0, would leave one element in the set instead of two.
        QSet<int> randoms;
        for (const auto &[station, ch1] : {std::pair{1, 25.3}, std::pair{3, 27.3}}) {
            const Run r = read(station);
            QVERIFY2(r.code == 0, qPrintable(r.err));
            const QJsonObject fields = json(r)[QStringLiteral("fields")].toObject();
            QCOMPARE(fields[QStringLiteral("ch1")][QStringLiteral("value")].toDouble(), ch1);
            randoms << fields[QStringLiteral("random_id")][QStringLiteral("value")].toInt();
        }
        QCOMPARE(randoms.size(), 2);
        const Run silent = read(2);
        QCOMPARE(silent.code, 3);
        QVERIFY2(silent.err.trimmed().endsWith(QStringLiteral("(timed out)")), qPrintable(silent.err));
        // Two modules answer station 0 at once and their bytes mix on the line. That must be
        // reported as a bad CRC and not as a timeout, since something did arrive, nor may one of
        // the answers pass as a value.
        const Run all = read(0);
        QCOMPARE(all.code, 3);
        QVERIFY2(all.err.trimmed().endsWith(QStringLiteral("(bad CRC)")), qPrintable(all.err));

        // watch over the line: each row its station's own values, the
        // silent one's rows empty.
        const Run w = ctl({QStringLiteral("-p"), QStringLiteral("COM9"), QStringLiteral("--timeout"),
                           QStringLiteral("200"), QStringLiteral("watch"), QStringLiteral("--stations"),
                           QStringLiteral("1-3"), QStringLiteral("--interval"), QStringLiteral("0.2"),
                           QStringLiteral("--count"), QStringLiteral("4"), QStringLiteral("--csv")});
        QVERIFY2(w.code == 0, qPrintable(w.err));
        const QStringList rows = w.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The heading and then one row for each of the three stations in each of the four samples.
        // The silent station has its rows too, so the table keeps its regular shape.
        QCOMPARE(rows.size(), 1 + 12);
        QCOMPARE(rows[0], QStringLiteral("time,station,ch1,ch2,module_temp,ch1_reason,ch2_reason,module_temp_reason"));
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList cells = rows[i].split(QLatin1Char(','));
            QCOMPARE(cells.size(), 8);
            // The rows go round by station: row 1 gives index 0 and station 1, row 5 gives 4 % 3 =
            // 1 and station 2. The four cells taken are the station and its three values, so the
            // silent one shows as its number followed by three empty cells.
            const QString expected = QStringList{"1,25.3,24.8,29.1", "2,,,", "3,27.3,26.8,29.3"}[(i - 1) % 3];
            QCOMPARE(cells.mid(1, 4).join(QLatin1Char(',')), expected);
            // The silent station's rows say why; the others' reasons are empty.
            QCOMPARE(cells.mid(5), QStringList(3, (i - 1) % 3 == 1 ? QStringLiteral("lost") : QString()));
        }
    }

    // A stop (the service manager's SIGTERM) while a silent station's tries
    // run (three of half a second and as long again for a late answer): no
    // further try, no row for the sample cut short, a clean end.
    void stopDuringSilentStation()
    {
        // Station 1 answers and is there to show that sampling has begun; station 2 is silent and
        // is the one whose tries are interrupted.
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("10"), QStringLiteral("--no-drift"),
                            QStringLiteral("--stations"), QStringLiteral("1,2"), QStringLiteral("--silent"),
                            QStringLiteral("2")}),
                 qPrintable(sim.errorString()));
        QProcess p;
        // The link's own wait (--timeout), not the one fitted to the wire,
        // so that the tries take long enough to be stopped among.
        p.start(ctlPath(), {QStringLiteral("-p"), QStringLiteral("COM10"), QStringLiteral("--timeout"),
                            QStringLiteral("500"), QStringLiteral("watch"), QStringLiteral("--stations"),
                            QStringLiteral("1,2"), QStringLiteral("--csv")});
        QByteArray out;
        QDeadlineTimer deadline(10000);
        // The row of station 1 appears just before station 2 is asked, so it marks the time from
        // which the wait below counts. The deadline keeps the loop from running on if the row
        // never comes.
        while (!out.contains(",1,25.3,") && !deadline.hasExpired()) {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
        }
        QVERIFY(out.contains(",1,25.3,"));
        QTest::qWait(300); // station 2's first try is under way
        // The clock starts before the signal goes out, so it covers the whole time the program
        // takes to react. 300 ms of the first try's wait of 500 have gone by then; with up to 500
        // more for a late answer about 700 ms remain, well within the 1500 allowed.
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(5000));
        const qint64 ms = stopping.elapsed();
        out += p.readAllStandardOutput();
        // A process killed by the signal itself would be reported as crashed, so a normal exit
        // with 0 shows that the program took the signal and ended by its own doing.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // A row of station 2 would have its number as a cell of its own after the time. None may
        // be there, not even one marked lost, because the sample was cut short and not missed.
        QVERIFY2(!out.contains(",2,"), out.constData());
        // Its tries would have taken three seconds; the try under way ends
        // within its wait.
        QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
    }

    // watch's CSV is the trend's table with the module temperature: a value
    // cell is a number or empty, and an empty one's reason is in its own
    // column (a failed sensor's too, never "fault" among the numbers). The
    // module temperature is read at its own interval (30 s by default), so
    // once in these five samples, its reading in every row; a module that
    // did not answer its channels is not asked it.
    void watchCsvCells_data()
    {
        // A row lists the six cells after the time: three values, then their three reasons. A
        // value and its reason exclude each other, as in the sensor fault row, where the second
        // value is empty and the second reason is filled.
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("rows"); // the cells after the time; empty: any
        const QString lost = QStringLiteral(",,,lost,lost,lost");
        // The first answer is withheld: the module is lost, its rows empty,
        // until it is asked again a second later; its temperature is asked
        // only once it has answered.
        QTest::newRow("lost reply") << QStringList{"--misbehave", "silent", "--misbehave-count", "1"}
                                    << QStringList{lost, lost, lost, "", "25.3,24.8,29.1,,,"};
        const QString ch2Fault = QStringLiteral("25.3,,29.1,,sensor fault,");
        QTest::newRow("sensor fault") << QStringList{"--fault-ch2"} << QStringList(5, ch2Fault);
        const QString moduleFault = QStringLiteral("25.3,24.8,,,,sensor fault");
        QTest::newRow("module fault") << QStringList{"--fault-module"} << QStringList(5, moduleFault);
        // 200 and -5 tenths are written as 20.0 and -0.5. The table always keeps the decimal, even
        // for whole degrees, unlike the text of read, which shows 100 without one.
        QTest::newRow("whole degrees") << QStringList{"--set", "0x28=200", "--set", "0x29=-5"}
                                       << QStringList(5, QStringLiteral("20.0,-0.5,29.1,,,"));
    }
    void watchCsvCells()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, rows);
        SimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--no-drift"),
                                       QStringLiteral("-v")} +
                               simArgs,
                           true),
                 qPrintable(sim.errorString()));
        // No retries and a wait shorter than the half second between samples, so one withheld
        // answer costs one sample and cannot be made good within it. A lost reply still ends with
        // 0: watch reports it in its rows.
        const Run r =
            ctl({QStringLiteral("-p"), QStringLiteral("COM7"), QStringLiteral("--retries"), QStringLiteral("0"),
                 QStringLiteral("--timeout"), QStringLiteral("400"), QStringLiteral("watch"), QStringLiteral("--count"),
                 QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("0.5"), QStringLiteral("--csv")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 + rows.size(), qPrintable(r.out));
        QCOMPARE(lines[0], QStringLiteral("time,ch1,ch2,module_temp,ch1_reason,ch2_reason,module_temp_reason"));
        // Date and time with milliseconds and a numeric offset from UTC. The time itself cannot be
        // foreseen, so only its form is checked.
        const QString iso = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d");
        for (int i = 0; i < rows.size(); ++i) {
            // The cells are escaped because a dot in a pattern stands for any character, and 25.3
            // would otherwise also match 25x3.
            const QString pattern = rows[i].isEmpty() ? QStringLiteral(".*") : QRegularExpression::escape(rows[i]);
            QVERIFY2(QRegularExpression(QStringLiteral("^%1,%2$").arg(iso, pattern)).match(lines[i + 1]).hasMatch(),
                     qPrintable(lines[i + 1]));
        }
        // The module's log: the module temperature (0x0005) asked once, and
        // only after an answered read of the channels (0x0028).
        frameCount(sim);
        const QString log = QString::fromLocal8Bit(sim.stderrText());
        // Both channels come in one request for two registers, so this line appears once for each
        // time the module was asked.
        const QString channels = QStringLiteral("RX 00 03 00 28 00 02");
        const QString moduleTemp = QStringLiteral("RX 00 03 00 05 00 01");
        QCOMPARE(log.count(moduleTemp), 1);
        // If the first answer was withheld, the first request for the channels went unanswered,
        // and the second one is the earliest that can have been answered. The module temperature
        // must come after that one. A request that is not found gives -1, which the check below
        // refuses.
        const int firstChannels = log.indexOf(channels);
        const bool firstSilent = simArgs.contains(QStringLiteral("silent"));
        const int answeredChannels = firstSilent ? log.indexOf(channels, firstChannels + 1) : firstChannels;
        QVERIFY2(answeredChannels >= 0 && log.indexOf(moduleTemp) > answeredChannels, qPrintable(log));
    }

    // Local time with its offset, whatever the zone: "+00:00" in UTC too
    // (never "Z"), and half hours kept.
    void watchStampsLocalTime_data()
    {
        // UTC shows that an offset of zero is still written out, and the Indian zone that the
        // minutes are not dropped. The zone name needs the system's time zone data.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("offset");
        QTest::newRow("UTC") << "UTC" << "+00:00";
        QTest::newRow("half hour") << "Asia/Kolkata" << "+05:30";
    }
    void watchStampsLocalTime()
    {
        QFETCH(QString, zone);
        QFETCH(QString, offset);
        RunOptions inZone;
        inZone.timeoutMs = 10000;
        // TZ is added to a copy of this process's own environment, so that everything else, such
        // as what leads to the settings file, reaches the program as in the other tests.
        inZone.environment = QProcessEnvironment::systemEnvironment();
        inZone.environment.insert(QStringLiteral("TZ"), zone);
        const Run r = ctl({QStringLiteral("-p"), com1(), QStringLiteral("watch"), QStringLiteral("--count"),
                           QStringLiteral("1"), QStringLiteral("--csv")},
                          inZone);
        QVERIFY(!r.timedOut);
        QCOMPARE(r.code, 0);
        const QString sample = r.out.section(QLatin1Char('\n'), 1, 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}%1,")
                                        .arg(QRegularExpression::escape(offset)))
                     .match(sample)
                     .hasMatch(),
                 qPrintable(sample));
    }

    void watchEndsCleanlyOnCtrlC()
    {
        // Started without --count, so the watch goes on until the signal ends it and a finish
        // within the limit can only come from that.
        QProcess p;
        p.start(ctlPath(), {QStringLiteral("-p"), com1(), QStringLiteral("watch"), QStringLiteral("--interval"),
                            QStringLiteral("0.1"), QStringLiteral("--csv")});
        QByteArray out;
        QDeadlineTimer deadline(10000);
        // Three line ends are the heading and two samples: the signal then arrives in the middle
        // of regular sampling and not during the start.
        while (out.count('\n') < 3 && !deadline.hasExpired()) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        QVERIFY(out.count('\n') >= 3);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Checked after the rest of the output was fetched: a signal that arrived while a row was
        // being written must not leave half a row.
        QVERIFY(out.endsWith('\n'));
        // Every row whole: three values and no reasons.
        for (const QByteArray &line : out.split('\n').mid(1, out.count('\n') - 1)) {
            // Splitting after n line ends gives n + 1 pieces, the first being the heading and the
            // last empty; n - 1 of them are rows. With 3 line ends these are pieces 1 and 2. The
            // seven cells are the time, three values and three reasons, with no station column as
            // --stations was not given.
            const QList<QByteArray> cells = line.split(',');
            QVERIFY2(cells.size() == 7 && !cells[3].isEmpty() && cells.mid(4) == QList<QByteArray>(3),
                     line.constData());
        }
    }

    // The window's debug values, from its settings file.
    void debugMode()
    {
        // Turning debug on writes 0x5AA5 to register 0x010A. The value for leaving it is then
        // replaced through the settings file, and the log shows that both the built-in and the
        // replaced value went out as they are.
        QCOMPARE(ctl({QStringLiteral("-p"), com1(), QStringLiteral("debug"), QStringLiteral("on")}).code, 0);
        SettingsStore::SaveSetting(QStringLiteral("Module"), QStringLiteral("DebugLeave"), QStringLiteral("0x1234"));
        const Run off = ctl({QStringLiteral("-p"), com1(), QStringLiteral("debug"), QStringLiteral("off")});
        SettingsStore::DeleteSetting(QStringLiteral("Module"), QStringLiteral("DebugLeave"));
        // Called to bring in the rest of the log; its count is not needed here.
        frameCount(m_sim);
        const QString log = QString::fromLocal8Bit(m_sim.stderrText());
        QVERIFY(log.contains(QStringLiteral("RX 00 06 01 0A 5A A5")));
        // The module refuses a value it does not know: an exception, named.
        QCOMPARE(off.code, 4);
        QCOMPARE(off.err,
                 QStringLiteral(
                     "vk83ctl: writing debug off (0x010A): the module answered exception 03 (illegal data value)\n"));
        QVERIFY(log.contains(QStringLiteral("RX 00 06 01 0A 12 34")));
        // With the setting gone the usual value is sent again and accepted, which also takes the
        // shared module out of debug mode before later tests use it.
        QCOMPARE(ctl({QStringLiteral("-p"), com1(), QStringLiteral("debug"), QStringLiteral("off")}).code, 0);
    }

    // A port the window (or any Qt program) holds is busy, named with its holder.
    void busyPort()
    {
        // This test itself holds the port, so the process id and name expected in the messages are
        // its own. All three runs take place while it is open.
        QSerialPort holder(m_sim.devicePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        const Run r = ctl({QStringLiteral("-p"), com1(), QStringLiteral("read"), QStringLiteral("ch1")});
        // ports shows it as held, with its holder, where the window leaves it out.
        const Run ports = ctl({QStringLiteral("ports")});
        const Run portsJson = ctl({QStringLiteral("--json"), QStringLiteral("ports")});
        holder.close();
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, QStringLiteral("vk83ctl: port %1: busy: held by process %2 (test_vk83ctl)\n")
                            .arg(m_sim.devicePath())
                            .arg(QCoreApplication::applicationPid()));
        const QString held =
            QStringLiteral("held by process %1 (test_vk83ctl)").arg(QCoreApplication::applicationPid());
        QVERIFY2(ports.out.contains(QStringLiteral("%1  (%2)").arg(m_sim.devicePath(), held)), qPrintable(ports.out));
        // The device and its holder must be in the same entry; finding each somewhere in the list
        // would not show that they belong together.
        bool shown = false;
        for (const QJsonValue &p : json(portsJson)[QStringLiteral("ports")].toArray())
            shown |= p[QStringLiteral("device")].toString() == m_sim.devicePath() &&
                     p[QStringLiteral("held")].toString() == held;
        QVERIFY2(shown, qPrintable(portsJson.out));
    }

    // A port lost during watch leaves rows marked lost; watch goes on to its
    // count and says once on stderr what happened.
    void portLostKeepsWatching()
    {
        // Under a link of its own, which goes with the module: the freed
        // pseudo-terminal may be another test's module by the next sample.
        QTemporaryDir dir;
        // Declared after dir and so destroyed before it: the module is gone before the folder that
        // holds its link is removed.
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("8"), QStringLiteral("--link"),
                            dir.filePath(QStringLiteral("ttyVK"))}),
                 qPrintable(sim.errorString()));
        QProcess p;
        p.start(ctlPath(),
                {QStringLiteral("-p"), QStringLiteral("COM8"), QStringLiteral("watch"), QStringLiteral("--interval"),
                 QStringLiteral("0.1"), QStringLiteral("--count"), QStringLiteral("12")});
        QByteArray out;
        QDeadlineTimer deadline(10000);
        // Two rows before the module stops, so the watch has had the port open and working.
        // Stopping earlier could test a port that never opened.
        while (out.count('\n') < 2 && !deadline.hasExpired()) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        // Kept for the expected message before the module is stopped, as the comparison takes
        // place afterwards.
        const QString device = sim.devicePath();
        sim.stop();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList rows =
            QString::fromUtf8(out + p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One row for each sample and no heading in this form of output. The samples after the
        // loss count like the others, so the watch ends by itself at twelve.
        QCOMPARE(rows.size(), 12);
        QVERIFY2(rows.last().endsWith(QStringLiteral("ch1 -         ch2 -         module_temp -         lost")),
                 qPrintable(rows.last()));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // The pattern covers standard error from beginning to end and allows for one message only.
        // Since several samples fail after the loss, a message for each of them would not match.
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "^vk83ctl: [-0-9T:.+]+: watch: port %1: the port was lost \\(adapter unplugged\\?\\); "
                         "trying again every sample\n$")
                         .arg(QRegularExpression::escape(device)))
                     .match(err)
                     .hasMatch(),
                 qPrintable(err));
    }

    void verboseFramesOnStderr()
    {
        const Run r =
            ctl({QStringLiteral("-p"), com1(), QStringLiteral("-v"), QStringLiteral("read"), QStringLiteral("ch1")});
        QCOMPARE(r.code, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^ch1  -?\\d+(\\.\\d)? °C\n$")).match(r.out).hasMatch(),
                 qPrintable(r.out));
        // Square brackets mark bytes sent, angle brackets bytes received. The sent frame is
        // checked with its two check bytes, 05 and D3; of the reply only the beginning is, as the
        // reading follows. Standard output above holds the value alone, so -v does not disturb a
        // script that reads it.
        QVERIFY2(r.err.contains(QStringLiteral("[00][03][00][28][00][01][05][D3]")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("<00><03><02>")), qPrintable(r.err));
    }

    // Nothing but the frames, one line each, marked by their brackets as
    // sent or received: two exchanges (module_temp first, by address), four lines.
    void verboseOneLinePerFrame()
    {
        const Run r = ctl({QStringLiteral("-p"), com1(), QStringLiteral("-v"), QStringLiteral("read"),
                           QStringLiteral("ch1"), QStringLiteral("module_temp")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("[00][03][00][05][00][01][95][DA]"));
        // The reply has seven bytes: station, function and byte count, then two of data and two
        // check bytes, which are the four left open. The pattern is anchored at both ends, so two
        // frames run together in one line would fail.
        QVERIFY2(QRegularExpression(QStringLiteral("^<00><03><02>(<[0-9A-F]{2}>){4}$")).match(lines[1]).hasMatch(),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("[00][03][00][28][00][01][05][D3]"));
        QVERIFY2(QRegularExpression(QStringLiteral("^<00><03><02>(<[0-9A-F]{2}>){4}$")).match(lines[3]).hasMatch(),
                 qPrintable(lines[3]));
    }

    // "port" is the port as named, "device" the path opened, in every document.
    void jsonPortAndDevice_data()
    {
        QTest::addColumn<QStringList>("args");
        // A scan gives the port and device with each module it found and not for the document as a
        // whole, so its rows name the array to look in.
        QTest::addColumn<QString>("object"); // where the line is: "" the document, else an array and index
        QTest::addColumn<bool>("byPath");    // -p names the path, not COM1
        QTest::newRow("read by number") << QStringList{"read", "random_id"} << "" << false;
        QTest::newRow("read by path") << QStringList{"read", "random_id"} << "" << true;
        QTest::newRow("set") << QStringList{"set", "out1.upper=100"} << "" << false;
        QTest::newRow("debug") << QStringList{"debug", "off"} << "" << false;
        QTest::newRow("scan by number") << QStringList{"scan", "--rates", "9600"} << "modules" << false;
        QTest::newRow("scan by path") << QStringList{"scan", "--rates", "9600"} << "modules" << true;
    }
    void jsonPortAndDevice()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, object);
        QFETCH(bool, byPath);
        const QString port = byPath ? m_sim.devicePath() : com1();
        const Run r = ctl(QStringList{QStringLiteral("--json"), QStringLiteral("-p"), port} + args);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QJsonObject line = json(r);
        if (!object.isEmpty()) {
            const QJsonArray list = line[object].toArray();
            // Only one station at one rate is asked on one port, so the list must hold exactly one
            // module, and its entry then takes the place of the document.
            QCOMPARE(list.size(), 1);
            line = list[0].toObject();
        }
        // The port is repeated just as it was given to -p, be it COM1 or the path, while the
        // device is the path in both cases.
        QCOMPARE(line[QStringLiteral("port")].toString(), port);
        QCOMPARE(line[QStringLiteral("device")].toString(), m_sim.devicePath());
    }

    // On a terminal a scan tells how far it is; through a pipe, as everywhere
    // above, standard error holds errors only.
    void scanProgressOnTerminal()
    {
        Pty terminal;
        QVERIFY(terminal.isValid());
        QProcess p;
        const QByteArray slave = terminal.slavePath().toLocal8Bit();
        // Runs in the child between fork and exec, where only simple system calls are allowed. The
        // path is therefore turned into bytes beforehand and captured by value. Only standard
        // error is moved to the terminal; the other streams stay as QProcess set them up.
        p.setChildProcessModifier([slave] {
            // O_NOCTTY keeps the terminal from becoming the controlling one of the child.
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
            ::dup2(fd, STDERR_FILENO);
        });
        // No module has a station from 200 to 202, so all three steps run to their timeout and
        // each one gets its progress line.
        p.start(ctlPath(), {QStringLiteral("-p"), com1(), QStringLiteral("--timeout"), QStringLiteral("100"),
                            QStringLiteral("scan"), QStringLiteral("--rates"), QStringLiteral("9600"),
                            QStringLiteral("--stations"), QStringLiteral("200-202")});
        QVERIFY(p.waitForFinished(10000));
        const QString shown = QString::fromLocal8Bit(terminal.read(4096, 500));
        QCOMPARE(p.exitCode(), 3);
        // The number counts the steps already done and not the one under way: it runs 0, 1, 2 of 3
        // while stations 200, 201 and 202 are being asked.
        for (int done = 0; done < 3; ++done)
            QVERIFY2(shown.contains(QStringLiteral("scan %1/3: COM1 (%2) at 9600 baud, station %3")
                                        .arg(done)
                                        .arg(m_sim.devicePath())
                                        .arg(200 + done)),
                     qPrintable(shown));
        // Blanked with spaces, not escape sequences, that a console shows as they are.
        QVERIFY2(!shown.contains(QChar(0x1b)), qPrintable(shown));
        // The last progress line is wiped by a return to the line's start, as many spaces as it
        // had characters, and another return. With fewer spaces its tail would stay visible behind
        // the error message.
        const QString last = QStringLiteral("scan 2/3: COM1 (%1) at 9600 baud, station 202").arg(m_sim.devicePath());
        QVERIFY2(shown.endsWith(QStringLiteral("\r%1\rvk83ctl: scan: no module answered\n")
                                    .arg(QString(last.size(), QLatin1Char(' ')))),
                 qPrintable(shown));
    }

    // The bash completion names the fields of the register table.
    void completionKnowsEveryField()
    {
        // The file is read from the source tree, so VK83_SOURCE_DIR must be set for the test;
        // without it the path starts at /packaging and the open fails.
        QFile f(qEnvironmentVariable("VK83_SOURCE_DIR") + QStringLiteral("/packaging/vk83ctl.bash-completion"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        auto list = [&](const char *name) {
            const auto m =
                QRegularExpression(QStringLiteral("local %1=\"([^\"]*)\"").arg(QLatin1String(name))).match(text);
            // The names must stand in the quotes with single spaces between them, as two in a row
            // would yield an empty name. If the variable is not found the result is one empty
            // name, which matches no table.
            return m.captured(1).split(QLatin1Char(' '));
        };
        // Order counts as well as content, so a field added to the register table has to be put at
        // the same place in the completion. The two calls ask for the readable and the writable
        // fields.
        QCOMPARE(list("fields_read"), Module::fieldNames(true, false));
        QCOMPARE(list("fields_write"), Module::fieldNames(false, true));
    }

    void helpAndVersion()
    {
        const Run v = ctl({QStringLiteral("--version")});
        QCOMPARE(v.code, 0);
        QVERIFY(QRegularExpression(QStringLiteral("^vk83ctl \\d+\\.\\d+\n$")).match(v.out).hasMatch());
        const Run h = ctl({QStringLiteral("--help")});
        QCOMPARE(h.code, 0);
        QVERIFY(h.out.startsWith(QStringLiteral("Usage: vk83ctl ")));
        // Only headings and two fields from the end of the lists are looked for, so the wording of
        // the help can change without breaking this.
        for (const char *part :
             {"Commands:", "Options:", "Fields:", "Exit status:", "Examples:", "out2.fullscale", "stop_bits"})
            QVERIFY2(h.out.contains(QLatin1String(part)), part);
        const Run bad = ctl({QStringLiteral("frobnicate")});
        QCOMPARE(bad.code, 1);
        // Only the beginning is compared, so the message may go on, for instance with the commands
        // there are.
        QVERIFY(bad.err.startsWith(QStringLiteral("vk83ctl: unknown command \"frobnicate\"")));
    }
};

// Runs the tests under a QCoreApplication: processes, serial ports and settings need no display,
// so the suite also works on a machine without one.
QTEST_GUILESS_MAIN(TestVk83ctl)
#include "test_vk83ctl.moc"
