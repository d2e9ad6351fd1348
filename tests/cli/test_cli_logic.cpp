// vk83ctl's logic without a line: argument forms, number lists, and the
// exchanges the commands make on a register model (how many, in which order).
#include "CliOptions.h"
#include "CsvFile.h"
#include "CommandTable.h"
#include "Commands.h"
#include "FrameCodec.h"
#include "Link.h"
#include "MqttCredentials.h"
#include "MqttTarget.h"
#include "Output.h"
#include "PortSystem.h"
#include "RtuJudge.h"
#include "TestEnv.h"
#include "ExchangeLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <tuple>

using namespace Cli;

namespace {

// Registers in a map; every exchange is logged as "R addr count" or "W addr
// value". Both belong to the test, which outlives the link.
class FakeLink : public Link {
public:
    // Keeps references, not copies, so a test can read the registers and the log after the link is
    // gone. Both members are public because LineFakeLink writes its own log entries into the same
    // list.
    FakeLink(QMap<quint16, quint16> &r, QStringList &l) : regs(r), log(l) {}
    QMap<quint16, quint16> &regs;
    QStringList &log;
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override
    {
        // The address is four lower-case hex digits and the count is decimal, so a read of two
        // words at 40 is logged as "R 0028 2". The tests compare these strings as they stand; a
        // change of format here breaks their counts.
        log << QStringLiteral("R %1 %2").arg(address, 4, 16, QLatin1Char('0')).arg(count);
        values.clear();
        // QMap::value gives 0 for a register that is not in the map and does not add it, so a read
        // never fails for want of a register and never changes the model.
        for (int i = 0; i < count; ++i)
            values << regs.value(static_cast<quint16>(address + i));
        return {};
    }
    LinkResult write(quint16 address, quint16 value) override
    {
        // Unlike the address, the value is logged in decimal: "W 017c 10" is ten written to
        // 0x017c.
        log << QStringLiteral("W %1 %2").arg(address, 4, 16, QLatin1Char('0')).arg(value);
        // The write lands in the shared map, so a read-back after it sees the new value.
        regs[address] = value;
        return {};
    }
    // Only logged, since the registers do not depend on the station. The entry lets a test see
    // where, among the writes, the link was turned to another station.
    void setStation(int station) override { log << QStringLiteral("S %1").arg(station); }
};

// A line of modules behind one port: each station's registers are the
// same map; a station in silentFor gets no answer to that many reads, then
// answers. Logs as FakeLink does.
class LineFakeLink : public FakeLink {
public:
    LineFakeLink(QMap<quint16, quint16> &r, QStringList &l, QMap<int, int> &silentFor)
        : FakeLink(r, l), m_silentFor(silentFor)
    {
    }
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override
    {
        if (m_silentFor.value(m_station) > 0) {
            --m_silentFor[m_station];
            log << QStringLiteral("R %1 %2 silent").arg(address, 4, 16, QLatin1Char('0')).arg(count);
            return {ExitNoReply, QStringLiteral("no valid reply (timed out)")};
        }
        return FakeLink::read(address, count, values);
    }
    void setStation(int station) override
    {
        m_station = station;
        FakeLink::setStation(station);
    }

private:
    QMap<int, int> &m_silentFor;
    int m_station = 0;
};

// A line where station 2's module is swapped while it is away: its fourth
// read goes unanswered, and from then on its random number is another's.
class SwapLink : public FakeLink {
public:
    using FakeLink::FakeLink;
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override
    {
        if (m_station == 2 && ++m_reads == 4) {
            log << QStringLiteral("R %1 %2 silent").arg(address, 4, 16, QLatin1Char('0')).arg(count);
            return {ExitNoReply, QStringLiteral("no valid reply (timed out)")};
        }
        const LinkResult r = FakeLink::read(address, count, values);
        if (address == 0x0021)
            values = {quint16(m_station == 2 && m_reads > 4 ? 999 : 100 + m_station)};
        return r;
    }
    void setStation(int station) override
    {
        m_station = station;
        FakeLink::setStation(station);
    }

private:
    int m_station = 0;
    int m_reads = 0;
};

// A transport that plays one script, a step per try: "ok" (the module's
// answer), "crc", "exception", "silent" (nothing, nothing late), "late"
// (nothing within the wait, then an answer after it), "sendfail" (the
// request did not go out), "lost" (the port went while waiting). Logs every
// call.
class ScriptedTransport : public Transport {
public:
    ScriptedTransport(QStringList script, QStringList &log, bool numbered)
        : m_script(std::move(script)), m_log(log), m_numbered(numbered)
    {
    }
    LinkResult open() override { return {}; }
    QByteArray drain() override
    {
        m_log << QStringLiteral("drain");
        return {};
    }
    bool send(const Rtu::Request &) override
    {
        m_step = m_script.isEmpty() ? QStringLiteral("silent") : m_script.takeFirst();
        m_log << QStringLiteral("send");
        return m_step != QLatin1String("sendfail");
    }
    bool receive(const Rtu::Request &request, Reply &reply) override
    {
        m_log << QStringLiteral("receive");
        if (m_step == QLatin1String("lost"))
            return false;
        QByteArray frame;
        if (m_step == QLatin1String("ok"))
            frame = BuildFrame(QStringLiteral("01 03 02 00 FD"));
        else if (m_step == QLatin1String("crc"))
            frame = GetByteArrForHexString(QStringLiteral("01 03 02 00 FD 00 00"), QStringLiteral(" "));
        else if (m_step == QLatin1String("exception"))
            frame = BuildFrame(QStringLiteral("01 83 02"));
        reply.shown = frame;
        reply.judgement = Rtu::judge(request, frame);
        return true;
    }
    bool numbered() const override { return m_numbered; }
    bool passOverLate(LateReply &late) override
    {
        m_log << QStringLiteral("late?");
        late = LateReply();
        late.came = m_step == QLatin1String("late");
        return true;
    }
    LinkResult failure() override { return {ExitPort, QStringLiteral("port X: gone")}; }

private:
    QStringList m_script;
    QStringList &m_log;
    bool m_numbered;
    QString m_step;
};

} // namespace

class TestCliLogic : public QObject {
    Q_OBJECT
    QMap<quint16, quint16> m_regs;
    // Holds the exchanges of the latest runWith() that got past the argument parser, which clears
    // it before the command starts.
    QStringList m_log;

    QMap<int, int> m_silentFor; // station -> reads it leaves unanswered (LineFakeLink)
    bool m_swap = false;        // SwapLink instead

    int runWith(const QStringList &args, QString *out = nullptr, QString *err = nullptr)
    {
        const Parsed p = parseArguments(args);
        if (!p.error.isEmpty())
            return -1;
        QString o, e;
        QTextStream os(&o), es(&e);
        Env env;
        env.out = &os;
        env.err = &es;
        m_regs = {{0x0001, 1}, {0x0003, 5}, {0x0244, 1}, {0x0245, 1}};
        m_log.clear();
        env.makeLink = [this](const LineParams &) -> std::unique_ptr<Link> {
            if (m_swap)
                return std::make_unique<SwapLink>(m_regs, m_log);
            return std::make_unique<LineFakeLink>(m_regs, m_log, m_silentFor);
        };
        const int rc = run(p.options, env);
        if (out)
            *out = o;
        if (err)
            *err = e;
        return rc;
    }

private slots:
    // --help fits a console 80 columns wide (a line of 80 would wrap there),
    // with every word of its tables still in it, and each command's name and
    // synopsis whole on a line of its own (the manual page's tag for it).
    void helpFitsTheConsole()
    {
        const QStringList lines = Cli::helpText().split(QLatin1Char('\n'));
        QVERIFY(lines.size() > 100);
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].size() <= 79,
                     qPrintable(
                         QStringLiteral("line %1, %2 columns: %3").arg(i + 1).arg(lines[i].size()).arg(lines[i])));
        const QString words = Cli::helpText().simplified();
        for (const Cli::Command &c : Cli::commands()) {
            const QString head =
                QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.synopsis)).trimmed();
            const QString line = QStringLiteral("  ") + head;
            const bool whole = std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
                return l == line || l.startsWith(line + QStringLiteral("  "));
            });
            QVERIFY2(whole, qPrintable(head));
            QVERIFY2(words.contains(QString::fromLatin1(c.help).simplified()), c.name);
        }
        // An option's help has its constants filled in: the words between them.
        for (const Cli::Option &o : Cli::optionTable()) {
            if (!o.help)
                continue;
            const QRegularExpression constant(QStringLiteral("\\{\\w+\\}"));
            for (const QString &piece : QString::fromLatin1(o.help).split(constant))
                QVERIFY2(words.contains(piece.simplified()), qPrintable(piece));
        }
        QVERIFY(words.contains(
            QStringLiteral("modbus-tcp://HOST[:PORT][/UNIT] a Modbus TCP gateway (port 502 by default)")));
    }

    void initTestCase() { TestEnv::prepare(); }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shape"); // command|port|baud|station|parity|args
        QTest::newRow("options before and after") << QStringList{"-p", "COM3", "read", "ch1", "--json", "-b19200"} << ""
                                                  << "read|COM3|19200|0|N|ch1";
        QTest::newRow("long with =") << QStringList{"--port=/dev/ttyUSB0", "--station=5", "--parity", "even", "dump"}
                                     << ""
                                     << "dump|/dev/ttyUSB0|0|5|E|";
        QTest::newRow("negative value after --") << QStringList{"set", "--", "--odd=1"} << "" << "set||0|0|N|--odd=1";
        QTest::newRow("no command") << QStringList{"-p", "COM1"}
                                    << "no command given (commands: ports, scan, read, set, dump, apply, watch, debug)"
                                    << "";
        QTest::newRow("value missing") << QStringList{"read", "-p"} << "--port needs a value" << "";
        QTest::newRow("bad parity") << QStringList{"--parity", "mark", "read"}
                                    << "--parity mark: expected none, odd or even" << "";
        QTest::newRow("stop bits 1.5 is no line setting")
            << QStringList{"--stop-bits", "1.5", "read"} << "--stop-bits 1.5: expected 1 or 2" << "";
        QTest::newRow("flag with value") << QStringList{"--json=yes", "read"} << "--json takes no value" << "";
        QTest::newRow("unknown option") << QStringList{"read", "--fast"} << "unknown option --fast" << "";
        QTest::newRow("command option elsewhere")
            << QStringList{"dump", "--dry-run"} << "--dry-run belongs to the command apply" << "";
        QTest::newRow("a line for watch")
            << QStringList{"watch", "--stations", "1-8,12", "--interval", "0"} << "" << "watch||0|0|N|";
        QTest::newRow("a line for read") << QStringList{"read", "--stations", "1-8"}
                                         << "--stations belongs to the commands scan and watch" << "";
        QTest::newRow("interval too short") << QStringList{"watch", "--interval", "0.01"}
                                            << "--interval 0.01: expected 0, or seconds from 0.05 to 86400" << "";
        // Numbers that are no time or count: the text reader takes "nan" and
        // "inf", and a comparison with nan is always false.
        const QString seconds = QStringLiteral("expected 0, or seconds from 0.05 to 86400");
        for (const char *v :
             {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-0.5", "86400.5", "0x10", "", "1,5"})
            QTest::newRow(qPrintable(QStringLiteral("interval %1").arg(QLatin1String(v))))
                << QStringList{"watch", "--interval", v}
                << QStringLiteral("--interval %1: %2").arg(QLatin1String(v), seconds) << "";
        QTest::newRow("interval at the top") << QStringList{"watch", "--interval", "86400"} << ""
                                             << "watch||0|0|N|";
        QTest::newRow("interval 1e-1") << QStringList{"watch", "--interval", "1e-1"} << ""
                                       << "watch||0|0|N|";
        // The whole-number options: nothing but digits.
        for (const auto &[option, value, expected] : {std::tuple{"--count", "nan", "expected a number of samples"},
                                                      {"--count", "1.5", "expected a number of samples"},
                                                      {"--count", "0", "expected a number of samples"},
                                                      {"--timeout", "inf", "expected milliseconds from 1 to 60000"},
                                                      {"--timeout", "1e3", "expected milliseconds from 1 to 60000"},
                                                      {"--retries", "nan", "expected a number from 0 to 100"},
                                                      {"--baud", "inf", "expected a rate in bit/s"},
                                                      {"--station", "nan", "expected a station from 0 to 247"},
                                                      {"--mqtt-queue", "1e9", "expected a number of samples"}})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(option), QLatin1String(value))))
                << QStringList{"watch", option, value}
                << QStringLiteral("%1 %2: %3").arg(QLatin1String(option), QLatin1String(value), QLatin1String(expected))
                << "";
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, shape);
        const Parsed p = parseArguments(args);
        QCOMPARE(p.error, error);
        if (!error.isEmpty())
            return;
        const Options &o = p.options;
        QCOMPARE(QStringLiteral("%1|%2|%3|%4|%5|%6")
                     .arg(o.command, o.port)
                     .arg(o.baud)
                     .arg(o.station)
                     .arg(QLatin1Char(o.parity))
                     .arg(o.args.join(QLatin1Char(','))),
                 shape);
    }

    void numberLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("list"); // "" for refused
        QTest::newRow("range") << "1-4" << "1,2,3,4";
        QTest::newRow("mixed") << "0, 5,9-10" << "0,5,9,10";
        // One number above the limit refuses the whole list; 240 to 247 are not kept.
        QTest::newRow("above 247") << "240-248" << "";
        QTest::newRow("reversed") << "5-1" << "";
        QTest::newRow("empty part") << "1,,2" << "";
        // Numbers keep the order in which they first appear: 3, then 1, the second 1 dropped, and
        // of 2-4 only 2 and 4, since 3 is there already.
        QTest::newRow("each number once") << "3,1,1,2-4" << "3,1,2,4";
    }
    void numberLists()
    {
        QFETCH(QString, text);
        QFETCH(QString, list);
        QList<int> out;
        // The limits come from the caller. Here 0 is allowed; that a line cannot be watched with
        // station 0 in it is a separate check, tested in watchLineRefusals.
        const bool ok = parseNumberList(text, 0, 247, out);
        // An empty expected list stands for a refusal, so this line checks both ways: a good list
        // must be taken and a bad one refused.
        QCOMPARE(ok, !list.isEmpty());
        if (ok) {
            QStringList s;
            for (int v : out)
                s << QString::number(v);
            QCOMPARE(s.join(QLatin1Char(',')), list);
        }
    }

    // A line of stations: each in turn, its rows naming it. A station that
    // does not answer is asked once, then waits (a second at the least)
    // while the others keep their pace; its rows keep coming, empty and
    // lost, without a request. Said once on standard error.
    void watchLineSilentStation()
    {
        m_silentFor = {{2, 1000}};
        QString out, err;
        QCOMPARE(runWith({"-p", "/dev/null", "watch", "--stations", "1-3", "--interval", "0", "--module-interval", "0",
                          "--count", "5", "--csv"},
                         &out, &err),
                 0);
        const QStringList rows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + 15);
        // A byte order mark first where the system's CSV files have one.
        const QString bom = Module::kSystemCsv.byteOrderMark ? QString(QChar(QChar::ByteOrderMark)) : QString();
        QCOMPARE(rows[0],
                 bom + QStringLiteral("time,station,ch1,ch2,module_temp,ch1_reason,ch2_reason,module_temp_reason"));
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList cells = rows[i].split(QLatin1Char(','));
            QCOMPARE(cells.value(1), QString::number((i - 1) % 3 + 1));
            QCOMPARE(cells.value(2).isEmpty(), cells.value(1) == QLatin1String("2"));
            QCOMPARE(cells.value(5), cells.value(1) == QLatin1String("2") ? QStringLiteral("lost") : QString());
        }
        // Station 2: one read, its module temperature not asked; the others
        // both reads every round.
        const QString log = m_log.join(QLatin1Char('|'));
        QCOMPARE(log.count(QStringLiteral("R 0028 2 silent")), 1);
        QCOMPARE(m_log.count(QStringLiteral("R 0028 2")), 10);
        QCOMPARE(m_log.count(QStringLiteral("R 0005 1")), 10);
        QCOMPARE(err.count(QStringLiteral("watch: station 2 is lost")), 1);
    }

    // A station silent for its first read: lost, asked again after its
    // wait (a second), then back, said once each way.
    void watchLineStationComesBack()
    {
        m_silentFor = {{2, 1}};
        QString out, err;
        QCOMPARE(runWith({"-p", "/dev/null", "watch", "--stations", "1,2", "--interval", "0.3", "--count", "6",
                          "--json"},
                         &out, &err),
                 0);
        QStringList two;
        for (const QString &row : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(row.toUtf8()).object();
            if (o[QStringLiteral("station")].toInt() == 2)
                two << (o[QStringLiteral("lost")].toBool()  ? QStringLiteral("lost")
                        : o[QStringLiteral("ch1")].isNull() ? QStringLiteral("empty")
                                                            : QStringLiteral("value"));
        }
        QCOMPARE(two.size(), 6);
        QCOMPARE(two.first(), QStringLiteral("lost"));
        QCOMPARE(two.last(), QStringLiteral("value"));
        QCOMPARE(err.count(QStringLiteral("watch: station 2 is lost")), 1);
        QCOMPARE(err.count(QStringLiteral("watch: station 2 answers again")), 1);
        // Asked at the first round and again only once its wait was over.
        QVERIFY2(m_log.count(QStringLiteral("R 0028 2")) + 1 < 12, qPrintable(m_log.join(QLatin1Char(' '))));
    }

    // A module swapped while its station was silent: said at its first
    // answer, and its readings are not taken for the old module's.
    void watchLineAnotherModule()
    {
        m_swap = true;
        QString out, err;
        const int rc =
            runWith({"-p", "/dev/null", "watch", "--stations", "1,2", "--interval", "0.3", "--count", "8", "--json"},
                    &out, &err);
        m_swap = false;
        QCOMPARE(rc, 0);
        QCOMPARE(err.count(QStringLiteral("watch: station 2: another module answers (random number 999, not 102)")), 1);
        QStringList two;
        for (const QString &row : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(row.toUtf8()).object();
            if (o[QStringLiteral("station")].toInt() == 1)
                QVERIFY2(!o[QStringLiteral("ch1")].isNull(), qPrintable(row));
            else
                two << (o[QStringLiteral("ch1")].isNull() ? QStringLiteral("-") : QStringLiteral("v"));
        }
        // Its own values first, then none: lost while away, and once
        // another module answers, not taken for the old one's.
        QCOMPARE(two.size(), 8);
        QCOMPARE(two.first(), QStringLiteral("v"));
        QCOMPARE(two.count(QStringLiteral("v")), 1);
        QCOMPARE(two.last(), QStringLiteral("-"));
    }

    // Refused before anything is sent: station 0 on a line, a list that is
    // none, modules' names and discovery options that cannot be used.
    void watchLineRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("station 0") << QStringList{"--stations", "0-2"}
                                   << "--stations 0-2: station 0 reaches every module of a line, and their answers "
                                      "collide: name each station";
        QTest::newRow("no list") << QStringList{"--stations", "1-"} << "--stations 1-: expected a list such as 1-8,12";
        const QStringList line{"--stations", "1,2", "--mqtt", "mqtt://127.0.0.1"};
        QTest::newRow("a name for a station not watched")
            << line + QStringList{"--names", "3=kiln"} << "--names 3=kiln: station 3 is not watched";
        QTest::newRow("one name for a line") << line + QStringList{"--name", "kiln"}
                                             << "--name names one station's module; a line's are --names 1=NAME,2=NAME";
        QTest::newRow("a line's names for one") << QStringList{"--mqtt", "mqtt://127.0.0.1", "--names", "1=kiln"}
                                                << "--names goes with --stations; one station's name is --name NAME";
        QTest::newRow("a name that another has")
            << line + QStringList{"--names", "1=dev_null_2"} << "dev_null_2 names two modules";
        QTest::newRow("names without --mqtt") << QStringList{"--stations", "1,2", "--names", "1=kiln"}
                                              << "the MQTT options, --quiet among them, go with --mqtt URL";
        QTest::newRow("removal without discovery")
            << line + QStringList{"--ha-remove"} << "--ha-prefix and --ha-remove go with --ha-discovery";
        QTest::newRow("discovery prefix with a wildcard")
            << line + QStringList{"--ha-discovery", "--ha-prefix", "ha/#"}
            << "--ha-prefix ha/#: a topic prefix without wildcards or empty levels";
    }
    void watchLineRefusals()
    {
        QFETCH(QStringList, args);
        QString out, err;
        QCOMPARE(runWith(QStringList{"-p", "/dev/null", "watch", "--count", "1"} + args, &out, &err), int(ExitUsage));
        QFETCH(QString, error);
        QCOMPARE(err.trimmed(), QStringLiteral("vk83ctl: ") + error);
        QVERIFY(m_log.isEmpty());
        QVERIFY(out.isEmpty());
    }

    // Every readable field in seventeen exchanges: the pairs the window
    // reads together go in one read.
    void readAllExchanges()
    {
        QString out;
        QCOMPARE(runWith({QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("read")}, &out), 0);
        // Counts every entry of the log, so an extra write or a change of station would be noticed
        // here as well as an extra read.
        QCOMPARE(m_log.size(), 17);
        // The address in the log is hex: 0028 is register 40, where ch1 and ch2 are read in one
        // go. The pair at 017c begins with the register that set writes for offset1.
        QVERIFY(m_log.contains(QStringLiteral("R 0028 2")));
        QVERIFY(m_log.contains(QStringLiteral("R 017c 2")));
        // Two more lines than exchanges: 15 reads of one field and 2 reads of a pair give 15 + 2 *
        // 2 = 19.
        QCOMPARE(out.count(QLatin1Char('\n')), 19);
    }

    // A scan tries each port, rate and station once, however often named;
    // the fake answers everywhere, so each try is one module found.
    void scanTriesEachOnce_data()
    {
        // Each row repeats an entry in one of the three lists and keeps the other two single, so a
        // failing row tells which list lost its check for duplicates.
        QTest::addColumn<QStringList>("lists");
        QTest::newRow("stations") << QStringList{"--ports", "/dev/null", "--rates", "9600", "--stations", "1,1,1"};
        QTest::newRow("rates") << QStringList{"--ports", "/dev/null", "--rates", "9600,9600", "--stations", "1"};
        QTest::newRow("ports") << QStringList{"--ports", "/dev/null,/dev/null", "--rates", "9600", "--stations", "1"};
    }
    void scanTriesEachOnce()
    {
        QFETCH(QStringList, lists);
        QString out;
        QCOMPARE(runWith(QStringList{QStringLiteral("scan")} + lists, &out), 0);
        // Only reads count as tries; the entries for a change of station are left out by the
        // pattern.
        QCOMPARE(m_log.filter(QRegularExpression(QStringLiteral("^R "))).size(), 1);
        QCOMPARE(out.count(QLatin1Char('\n')), 1);
    }

    // Measurement fields first, then the line settings with the station last;
    // at a station of its own the read-back follows the module to its new one.
    void setOrder()
    {
        QCOMPARE(runWith({QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("-a"), QStringLiteral("1"),
                          QStringLiteral("set"), QStringLiteral("station=9"), QStringLiteral("offset1=1"),
                          QStringLiteral("parity=odd"), QStringLiteral("--yes")}),
                 0);
        const QStringList writes = m_log.filter(QRegularExpression(QStringLiteral("^[WS] ")));
        QCOMPARE(writes, (QStringList{QStringLiteral("W 017c 10"), QStringLiteral("W 0009 1"),
                                      QStringLiteral("W 0001 9"), QStringLiteral("S 9")}));
        QCOMPARE(m_log.last(), QStringLiteral("R 0001 1"));
    }

    // The copy in the source tree, which people read and the program tests
    // check, is what the build installs.
    void completionCopyCurrent()
    {
#ifdef Q_OS_WIN
        QSKIP("the bash completion ships in the Debian package only");
#endif
        QFile f(qEnvironmentVariable("VK83_SOURCE_DIR") + QStringLiteral("/packaging/vk83ctl.bash-completion"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(QString::fromUtf8(f.readAll()) == bashCompletion(),
                 "packaging/vk83ctl.bash-completion is stale: run vk83ctl --bash-completion > "
                 "packaging/vk83ctl.bash-completion");
    }

    // The generated completion run in bash, with bash-completion's helpers
    // stood in for: the words it offers after a typed line.
    void completion_data()
    {
        // The line is split at single spaces, so a space at its end gives an empty last word:
        // "--parity " asks for the values, while "s" asks for the commands that begin so.
        QTest::addColumn<QString>("line"); // what is typed; completed at its end
        // Separated by spaces and in the order of sort, which goes by text and not by number:
        // 115200 comes before 1200. A new row has to follow that order.
        QTest::addColumn<QString>("offered");
        QTest::newRow("command") << "s" << "scan set";
        QTest::newRow("past options and their values") << "-p COM1 -b 9600 --parity even re" << "read";
        QTest::newRow("option value") << "--parity " << "even none odd";
        QTest::newRow("rate") << "-b 1" << "115200 1200 19200";
        QTest::newRow("slow rate") << "-b 6" << "600";
        // Only the part after the equals sign is offered, not the whole word "out1.mode=1".
        QTest::newRow("code of a per-output field") << "set out1.mode=1" << "1";
        QTest::newRow("readable field") << "read out1.u" << "out1.upper";
        QTest::newRow("write-only field not read") << "read out1.v" << "";
        // A field that set can write is offered with its equals sign, ready for the value. In the
        // row above, the same beginning after read gives nothing.
        QTest::newRow("writable field") << "set out1.v" << "out1.value=";
        QTest::newRow("value of a list field") << "set sensor_type=PT1" << "PT100 PT1000";
        QTest::newRow("value of a per-output field") << "set out2.mode=4" << "4-20mA/2-10V";
        QTest::newRow("own option") << "watch --c" << "--count --csv";
        QTest::newRow("another command's option") << "read --dr" << "";
        QTest::newRow("own short option") << "dump -o" << "-o";
        QTest::newRow("debug") << "debug o" << "off on";
        QTest::newRow("profile file") << "apply li" << "FILES";
    }
    void completion()
    {
        QFETCH(QString, line);
        QFETCH(QString, offered);
#ifdef Q_OS_WIN
        QSKIP("the bash completion ships in the Debian package only");
#endif
        QStringList words = line.split(QLatin1Char(' '));
        words.prepend(QStringLiteral("vk83ctl"));
        QString quoted;
        // The single quotes make bash take each word as it is and keep an empty last word as a
        // word. A row may therefore not contain a single quote itself.
        for (const QString &w : words)
            quoted += QStringLiteral(" '%1'").arg(w);
        // The arg() applies to the literal alone, so percent signs in the completion itself are
        // left as they are. The helpers may be defined after the completion because bash looks a
        // function up when it is called. COMP_CWORD is the index of the last word: for "vk83ctl s"
        // there are two words and it is 1.
        const QString script = bashCompletion() + QStringLiteral(R"(
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
_filedir() { COMPREPLY=(FILES); }
compopt() { :; }
COMP_WORDS=(%1)
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_vk83ctl
printf '%s\n' "${COMPREPLY[@]}" | sort
)")
                                                      .arg(quoted);
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(bash.waitForFinished());
        QCOMPARE(bash.readAllStandardError(), QByteArray());
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput())
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                     .join(QLatin1Char(' ')),
                 offered);
    }

    // The one exchange loop over any transport: a try that is not the
    // module's answer is tried again, a refusal is final, a reply after its
    // wait is passed over and said, a request that did not go out is a
    // port failure (never a wait for a reply), and a numbered transport
    // (a gateway) does not wait for late replies.
    void exchangeLoop_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<bool>("dropped");
        const QString noReply =
            QStringLiteral("no valid reply from station 1 on /dev/ttyX at 9600 8N1 after 3 tries (%1)");
        QTest::newRow("answer") << QStringList{"ok"} << false << 0 << "" << "drain send receive" << false;
        QTest::newRow("bad CRC, then the answer")
            << QStringList{"crc", "ok"} << false << 0 << "" << "drain send receive drain send receive" << false;
        QTest::newRow("refused: no retry")
            << QStringList{"exception", "ok"} << false << 4 << "the module answered exception 02 (illegal data address)"
            << "drain send receive" << false;
        QTest::newRow("silent") << QStringList{"silent", "silent", "silent"} << false << 3 << noReply.arg("timed out")
                                << "drain send receive late? drain send receive late? drain send receive late?"
                                << false;
        QTest::newRow("the last reply after its wait")
            << QStringList{"silent", "silent", "late"} << false << 3 << noReply.arg("the reply came after the wait")
            << "drain send receive late? drain send receive late? drain send receive late?" << false;
        QTest::newRow("a late reply, then the answer")
            << QStringList{"late", "ok"} << false << 0 << "" << "drain send receive late? drain send receive" << false;
        QTest::newRow("numbered: no wait for late replies")
            << QStringList{"silent", "silent", "silent"} << true << 3 << noReply.arg("timed out")
            << "drain send receive drain send receive drain send receive" << false;
        QTest::newRow("request not sent")
            << QStringList{"sendfail", "ok"} << false << 2 << "port X: gone" << "drain send" << true;
        QTest::newRow("port lost while waiting")
            << QStringList{"lost"} << false << 2 << "port X: gone" << "drain send receive" << true;
    }
    void exchangeLoop()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, numbered);
        QStringList calls;
        LineParams p;
        p.port = p.device = QStringLiteral("/dev/ttyX");
        p.station = 1;
        ExchangeLink link(p, std::make_unique<ScriptedTransport>(script, calls, numbered));
        QVector<quint16> values;
        const LinkResult r = link.read(40, 1, values);
        QTEST(r.exit, "exit");
        QTEST(r.message, "message");
        QTEST(calls.join(QLatin1Char(' ')), "calls");
        QTEST(r.dropped, "dropped");
        QCOMPARE(values, r.ok() ? QVector<quint16>{253} : QVector<quint16>{});
    }

    // scan's progress line as a console without escape sequences shows it:
    // a carriage return goes back to the start, every other character
    // overwrites the one under it.
    void progressLine()
    {
        QString written;
        {
            QTextStream s(&written);
            Cli::ProgressLine p(&s, 32);
            p.trying(QStringLiteral("COM12"), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00"), 115200, 247);
            p.trying(QStringLiteral("COM3"), QStringLiteral("COM3"), 9600, 1);
            s.flush();
            QVERIFY2(!written.contains(QChar(0x1b)), "no escape sequences");
            QCOMPARE(screen(written), QStringLiteral("scan 1/32: COM3 at 9600 baud, station 1"));
            p.clear();
            s.flush();
            QCOMPARE(screen(written), QString());
            p.trying(QStringLiteral("COM4"), QStringLiteral("COM4"), 300, 2);
        } // the line goes when the scan ends
        QCOMPARE(screen(written), QString());
    }

    // The broker's URL: default ports and prefix, IPv6, what is refused.
    void mqttUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("broker"); // host:port, or the error's start
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("tls");
        QTest::newRow("defaults") << "mqtt://broker.local" << "broker.local:1883" << "vk83" << false;
        QTest::newRow("port and prefix") << "mqtt://10.0.0.5:1884/plant/line3/" << "10.0.0.5:1884" << "plant/line3"
                                         << false;
        QTest::newRow("tls default port") << "mqtts://broker.local/x" << "broker.local:8883" << "x" << true;
        QTest::newRow("ipv6") << "mqtt://[::1]:1999" << "[::1]:1999" << "vk83" << false;
        QTest::newRow("upper-case scheme") << "MQTT://h" << "h:1883" << "vk83" << false;
        QTest::newRow("other scheme") << "tcp://h:1883" << "expected mqtt://" << "" << false;
        QTest::newRow("user in URL") << "mqtt://u@h" << "credentials do not go in the URL" << "" << false;
        QTest::newRow("empty level") << "mqtt://h/a//b" << "the topic prefix a//b holds" << "" << false;
        QTest::newRow("query") << "mqtt://h/?x=1" << "a broker URL has no query" << "" << false;
        QTest::newRow("bad port") << "mqtt://h:99999" << "not a URL" << "" << false;
        // Without the scheme: what was expected and what was likely meant.
        QTest::newRow("host and port without scheme")
            << "127.0.0.1:18830"
            << "expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...: did you mean "
               "mqtt://127.0.0.1:18830?"
            << "" << false;
        QTest::newRow("host without scheme") << "broker.local/plant"
                                             << "expected mqtt://HOST[:PORT][/PREFIX] or "
                                                "mqtts://...: did you mean mqtt://broker.local/plant?"
                                             << "" << false;
    }
    void mqttUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, broker);
        QFETCH(QString, prefix);
        QFETCH(bool, tls);
        Cli::MqttTarget t;
        const QString error = Cli::parseMqttUrl(url, t);
        if (prefix.isEmpty()) {
            QVERIFY2(error.startsWith(broker), qPrintable(error));
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(t.brokerName(), broker);
        QCOMPARE(t.prefix, prefix);
        QCOMPARE(t.tls, tls);
    }

    // The client id: what every MQTT 3.1.1 broker takes, nothing a shell or
    // a broker could read otherwise.
    void mqttClientIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("name") << "telegraf-line3_a" << true;
        QTest::newRow("one character") << "x" << true;
        QTest::newRow("23 characters") << QString(23, QLatin1Char('a')) << true;
        QTest::newRow("24 characters") << QString(24, QLatin1Char('a')) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("space") << "line 3" << false;
        QTest::newRow("topic separator") << "plant/line3" << false;
        QTest::newRow("wildcard") << "line#" << false;
        QTest::newRow("not ASCII") << QStringLiteral("l\u00e4ne") << false;
        QTest::newRow("trailing newline") << "line3\n" << false;
    }
    void mqttClientIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, taken);
        const Parsed p = parseArguments({QStringLiteral("watch"), QStringLiteral("--mqtt-client-id"), id});
        QCOMPARE(p.error,
                 taken ? QString()
                       : QStringLiteral("--mqtt-client-id %1: expected 1 to 23 letters, digits, '-' or '_'").arg(id));
        if (taken)
            QCOMPARE(p.options.mqttClientId, id);
    }

    // MQTT options refused before anything is sent to the module or a
    // broker.
    void mqttOptionRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        const QString file = QFINDTESTDATA("test_cli_logic.cpp"); // any readable file
        QTest::newRow("no scheme") << QStringList{"--mqtt", "127.0.0.1:18830"}
                                   << "--mqtt 127.0.0.1:18830: expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...: "
                                      "did you "
                                      "mean mqtt://127.0.0.1:18830?";
        QTest::newRow("client id without --mqtt")
            << QStringList{"--mqtt-client-id", "line3"} << "the MQTT options, --quiet among them, go with --mqtt URL";
#ifdef VK83_MQTT_TLS
        QTest::newRow("certificate without key")
            << QStringList{"--mqtt", "mqtts://127.0.0.1", "--mqtt-cert", file}
            << "--mqtt-cert and --mqtt-key go together: the client certificate and its key";
        QTest::newRow("key without certificate")
            << QStringList{"--mqtt", "mqtts://127.0.0.1", "--mqtt-key", file}
            << "--mqtt-cert and --mqtt-key go together: the client certificate and its key";
#endif
    }
    void mqttOptionRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QString out, err;
        QCOMPARE(runWith(QStringList{"-p", "/dev/null", "watch", "--count", "1"} + args, &out, &err), int(ExitUsage));
        QCOMPARE(err.trimmed(), QStringLiteral("vk83ctl: ") + error);
        QVERIFY(m_log.isEmpty());
        QVERIFY(out.isEmpty());
    }

    // A credentials file that others than its owner can read, or that is no
    // regular file, is refused with the command that puts it right, before
    // the line or the broker is touched and without waiting on a FIFO; one
    // of its owner alone is taken without a word.
    void mqttCredentialsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error"); // empty: taken; %1 the file
        QTest::newRow("owner only") << "file" << 0600 << "";
        QTest::newRow("owner read-only") << "file" << 0400 << "";
        QTest::newRow("group reads") << "file" << 0640
                                     << "users other than its owner may read it (mode 0640): chmod 600 %1";
        QTest::newRow("everyone reads") << "file" << 0644
                                        << "users other than its owner may read it (mode 0644): chmod 600 %1";
        QTest::newRow("others write") << "file" << 0602
                                      << "users other than its owner may read it (mode 0602): chmod 600 %1";
        QTest::newRow("fifo") << "fifo" << 0600
                              << "a FIFO, not a regular file: make it one, its owner's alone: rm %1 && install -m 600 "
                                 "/dev/null %1, then the user name and the password in it";
        QTest::newRow("folder") << "folder" << 0700
                                << "a folder: name the file in it that holds the user name and the password";
    }
    void mqttCredentialsRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("a file's readers are in its access list, which has no mode bits; Windows has no FIFO in a folder");
#endif
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("line3.mqtt"));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {file}), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(file));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("plant\nsecret\n");
        }
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QString::number(mode, 8), file}), 0);
        QString err;
        // No MQTT module in this environment: a watch whose options are all
        // taken ends for that, before any sample.
        const int rc = runWith({QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("watch"),
                                QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"),
                                QStringLiteral("mqtt://127.0.0.1"), QStringLiteral("--mqtt-credentials"), file},
                               nullptr, &err);
        QVERIFY2(!err.contains(QLatin1String("secret")), qPrintable(err));
        if (error.isEmpty()) {
            QVERIFY2(err.contains(QLatin1String("--mqtt: no MQTT here")), qPrintable(err));
            QVERIFY2(!err.contains(QLatin1String("credentials")), qPrintable(err));
            return;
        }
        QCOMPARE(rc, int(ExitUsage));
        QCOMPARE(err.trimmed(), QStringLiteral("vk83ctl: credentials file %1: %2").arg(file, error.arg(file)));
        QVERIFY(m_log.isEmpty());
    }

    // Why a device did not open, as vk83ctl says it: a refusal that the
    // device's modes do not explain (EPERM under a service's
    // DevicePolicy=closed) is the service's device rules, with the rule that
    // lets the device's driver through; never "busy".
    void portRefusals_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("blocked") << int(EPERM)
                                 << "the service's device rules do not allow /dev/null: add DeviceAllow=char-mem rw to "
                                    "its unit";
        QTest::newRow("missing") << int(ENOENT) << "no such device";
        QTest::newRow("lost") << int(EIO) << "the port was lost (adapter unplugged?)";
    }
    void portRefusals()
    {
#ifdef Q_OS_WIN
        QSKIP("device rules and /dev/null are a Linux service's");
#endif
        QFETCH(int, error);
        QFETCH(QString, text);
        const QString said = Cli::portProblemText(PortSystem::explainFailure(QStringLiteral("/dev/null"), error));
        // Run inside a service of its own, the text names it to edit.
        QVERIFY2(said == text || said.startsWith(text + QLatin1String(" (systemctl edit ")), qPrintable(said));
    }

    // In a service the login is the service manager's credential, unless a
    // file is named; a blank one (the unit's default without a file) is no
    // login, and the environment's is taken as without any.
    void mqttServiceCredential()
    {
#ifdef Q_OS_WIN
        QSKIP("the service manager's credentials are a Linux service's");
#endif
        QTemporaryDir store, other;
        const auto write = [](const QString &path, const QByteArray &text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
            f.close();
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner));
        };
        const QString handed = store.filePath(QLatin1String(Cli::kMqttCredentialId));
        const QString named = other.filePath(QStringLiteral("line3.mqtt"));
        write(handed, "service-user\nservice-pass\n");
        write(named, "named-user\nnamed-pass\n");
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(store.path()));
        qputenv("VK83_MQTT_USERNAME", "env-user");
        Cli::MqttTarget t;
        QCOMPARE(Cli::readMqttCredentials(QString(), t), QString());
        QCOMPARE(t.user, QStringLiteral("service-user"));
        QCOMPARE(t.password, QByteArray("service-pass"));
        Cli::MqttTarget n;
        QCOMPARE(Cli::readMqttCredentials(named, n), QString());
        QCOMPARE(n.user, QStringLiteral("named-user"));
        QFile::remove(handed);
        write(handed, "\n");
        Cli::MqttTarget b;
        QCOMPARE(Cli::readMqttCredentials(QString(), b), QString());
        QCOMPARE(b.user, QStringLiteral("env-user"));
        // The store's file is checked as any other.
        QVERIFY(QFile(handed).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther));
        Cli::MqttTarget r;
        QVERIFY(Cli::readMqttCredentials(QString(), r).contains(QLatin1String("chmod 600 ") + handed));
        qunsetenv("VK83_MQTT_USERNAME");
        qunsetenv("CREDENTIALS_DIRECTORY");
    }

    // Credentials: the file's two lines (CRLF too), else the environment; a
    // module without its id is named by a topic-safe port and station.
    void mqttCredentialsAndNames()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("c"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plant\r\npass word\r\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        Cli::MqttTarget t;
        QCOMPARE(Cli::readMqttCredentials(file, t), QString());
        QCOMPARE(t.user, QStringLiteral("plant"));
        QCOMPARE(t.password, QByteArray("pass word"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\nonly a password\n");
        f.close();
        QVERIFY(Cli::readMqttCredentials(file, t).contains(QLatin1String("user name, is empty")));

        qputenv("VK83_MQTT_USERNAME", "env-user");
        qputenv("VK83_MQTT_PASSWORD", "env-pass");
        Cli::MqttTarget e;
        QCOMPARE(Cli::readMqttCredentials(QString(), e), QString());
        QCOMPARE(e.user, QStringLiteral("env-user"));
        QCOMPARE(e.password, QByteArray("env-pass"));
        qunsetenv("VK83_MQTT_USERNAME");
        QVERIFY(!Cli::readMqttCredentials(QString(), e).isEmpty()); // a password without a user
        qunsetenv("VK83_MQTT_PASSWORD");

        QCOMPARE(Cli::mqttModuleName(QStringLiteral("COM3"), 1), QStringLiteral("COM3_1"));
        QCOMPARE(Cli::mqttModuleName(QStringLiteral("tcp://10.0.0.5:4001"), 7), QStringLiteral("tcp_10_0_0_5_4001_7"));
        QCOMPARE(Cli::mqttModuleName(QStringLiteral("/dev/ttyUSB0"), 1), QStringLiteral("dev_ttyUSB0_1"));
        QCOMPARE(Cli::mqttModuleName(QStringLiteral("/dev/serial/by-id/usb-FTDI_A1+B#-if00"), 12),
                 QStringLiteral("dev_serial_by-id_usb-FTDI_A1_B_-if00_12"));
    }

    // --names: each station's module name, or why the list cannot be used.
    void mqttModuleNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("names"); // "station=name ..." or the error's start
        QTest::newRow("two") << "1=kiln,2=dryer" << "1=kiln 2=dryer";
        QTest::newRow("spaces") << " 12 = oven-3 " << "12=oven-3";
        QTest::newRow("no equals") << "kiln" << "kiln: expected STATION=NAME";
        QTest::newRow("station 0") << "0=all" << "0=all: expected STATION=NAME";
        QTest::newRow("station 248") << "248=x" << "248=x: expected STATION=NAME";
        QTest::newRow("empty name") << "1=" << "a module's name is empty";
        QTest::newRow("slash") << "1=hall/kiln" << "hall/kiln: a module's name is one topic level";
        QTest::newRow("wildcard") << "1=k+" << "k+: a module's name is one topic level";
        QTest::newRow("the bridge's") << "1=bridge" << "bridge: the name of the line's own topics";
        QTest::newRow("station twice") << "1=a,1=b" << "station 1 is named twice";
        QTest::newRow("name twice") << "1=a,2=a" << "a names two stations";
    }
    void mqttModuleNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, names);
        QMap<int, QString> out;
        const QString error = Cli::parseMqttModuleNames(text, out);
        if (!error.isEmpty()) {
            QVERIFY2(error.startsWith(names), qPrintable(error));
            return;
        }
        QStringList got;
        for (auto it = out.cbegin(); it != out.cend(); ++it)
            got << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        QCOMPARE(got.join(QLatin1Char(' ')), names);
    }

    // Home Assistant's configs of a module on a line, field by field: ids
    // with the prefix in them, the entity id Home Assistant takes, the
    // origin, the bridge as the way in, availability of both, a problem
    // sensor per reading; and the bridge itself as a device.
    void haDiscoveryOfALine()
    {
        Cli::MqttTarget t;
        QCOMPARE(Cli::parseMqttUrl(QStringLiteral("mqtt://broker/plant/north"), t), QString());
        t.haPrefix = QStringLiteral("ha");
        const QVector<Cli::MqttMessage> configs = Cli::haDiscoveryConfigs(
            t, Cli::HaModule{QStringLiteral("Kiln-2"), QStringLiteral("31494"), QStringLiteral("/dev/ttyUSB0")},
            {QStringLiteral("ch1"), QStringLiteral("module_temp")}, "\u00B0C", QStringLiteral("1.1"));
        QStringList topics;
        for (const Cli::MqttMessage &m : configs)
            topics << m.topic;
        QCOMPARE(topics, (QStringList{"ha/sensor/vk83_plant_north_Kiln--2/ch1/config",
                                      "ha/binary_sensor/vk83_plant_north_Kiln--2/ch1_fault/config",
                                      "ha/sensor/vk83_plant_north_Kiln--2/module_temp/config",
                                      "ha/binary_sensor/vk83_plant_north_Kiln--2/module_temp_fault/config"}));
        const QJsonObject sensor = QJsonDocument::fromJson(configs[0].payload).object();
        QCOMPARE(sensor.value("unique_id").toString(), QStringLiteral("vk83_plant_north_Kiln--2_ch1"));
        QCOMPARE(sensor.value("default_entity_id").toString(), QStringLiteral("sensor.vk83_plant_north_kiln__2_ch1"));
        QVERIFY(!sensor.contains("object_id"));
        QCOMPARE(sensor.value("state_topic").toString(), QStringLiteral("plant/north/Kiln-2/state"));
        QCOMPARE(sensor.value("qos").toInt(-1), 1); // as the samples are published
        QCOMPARE(sensor.value("value_template").toString(), QStringLiteral("{{ value_json.ch1 }}"));
        QCOMPARE(sensor.value("availability_mode").toString(), QStringLiteral("all"));
        const QJsonArray availability = sensor.value("availability").toArray();
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability[0].toObject().value("topic").toString(),
                 QStringLiteral("plant/north/bridge/dev_ttyUSB0/status"));
        QCOMPARE(availability[1].toObject().value("topic").toString(), QStringLiteral("plant/north/Kiln-2/status"));
        const QJsonObject device = sensor.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray().first().toString(), QStringLiteral("vk83_plant_north_Kiln--2"));
        QCOMPARE(device.value("serial_number").toString(), QStringLiteral("31494"));
        QCOMPARE(device.value("via_device").toString(), QStringLiteral("vk83_plant_north_bridge_dev__ttyUSB0"));
        const QJsonObject origin = sensor.value("origin").toObject();
        QCOMPARE(origin.value("name").toString(), QStringLiteral("vk83ctl"));
        QCOMPARE(origin.value("sw_version").toString(), QStringLiteral("1.1"));
        QVERIFY(origin.value("support_url").toString().startsWith(QLatin1String("https://")));

        const QJsonObject fault = QJsonDocument::fromJson(configs[1].payload).object();
        QCOMPARE(fault.value("default_entity_id").toString(),
                 QStringLiteral("binary_sensor.vk83_plant_north_kiln__2_ch1_fault"));
        QCOMPARE(fault.value("qos").toInt(-1), 1);
        QCOMPARE(fault.value("device_class").toString(), QStringLiteral("problem"));
        QCOMPARE(fault.value("value_template").toString(),
                 QStringLiteral("{{ 'ON' if value_json.ch1_fault else 'OFF' }}"));
        QCOMPARE(fault.value("availability"), sensor.value("availability"));

        const QVector<Cli::MqttMessage> bridge =
            Cli::haBridgeConfigs(t, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("1.1"));
        QCOMPARE(bridge.size(), 1);
        QCOMPARE(bridge[0].topic,
                 QStringLiteral("ha/binary_sensor/vk83_plant_north_bridge_dev__ttyUSB0/status/config"));
        const QJsonObject link = QJsonDocument::fromJson(bridge[0].payload).object();
        QCOMPARE(link.value("state_topic").toString(), QStringLiteral("plant/north/bridge/dev_ttyUSB0/status"));
        QCOMPARE(link.value("qos").toInt(-1), 1);
        QCOMPARE(link.value("device").toObject().value("identifiers").toArray().first().toString(),
                 device.value("via_device").toString());

        // A single module: no bridge, its own status only; no number yet.
        const QJsonObject single =
            QJsonDocument::fromJson(
                Cli::haDiscoveryConfigs(t, Cli::HaModule{QStringLiteral("COM3_1"), QString(), QString()},
                                        {QStringLiteral("ch1")}, "\u00B0C", QStringLiteral("1.1"))
                    .first()
                    .payload)
                .object();
        QCOMPARE(single.value("availability").toArray().size(), 1);
        QVERIFY(!single.value("device").toObject().contains("via_device"));
        QVERIFY(!single.value("device").toObject().contains("serial_number"));
    }

    // A topic path as a discovery id: letters and digits kept, '/' as '_',
    // every other character spelt so that no two paths meet.
    void discoveryIds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("id");
        QTest::newRow("levels") << "plant/line3/kiln" << "plant_line3_kiln";
        QTest::newRow("underscore") << "plant_line3/kiln" << "plant__line3_kiln";
        QTest::newRow("dot") << "plant.line3/kiln" << "plant-2eline3_kiln";
        QTest::newRow("dash") << "plant/Kiln-2" << "plant_Kiln--2";
        QTest::newRow("underscores at a level's ends") << "_plant/line3_/k" << "-5fplant_line3-5f_k";
        QTest::newRow("two underscores") << "a__b" << "a____b";
        QTest::newRow("lone underscore") << "a/_/b" << "a_-5f_b";
        QTest::newRow("not ASCII") << QStringLiteral("Halle/K\u00fchl") << "Halle_K-c3-bchl";
        QTest::newRow("space") << "line 3" << "line-203";
    }
    void discoveryIds()
    {
        QFETCH(QString, path);
        QFETCH(QString, id);
        QCOMPARE(Cli::mqttDiscoveryId(path), id);
    }

    // Prefixes (and modules) that differ only in '/', '_' and '.' are other
    // topics, so other ids: one plant's configs never overwrite another's.
    void discoveryIdsKeepPrefixesApart()
    {
        const QList<std::pair<QString, QString>> modules{
            {"plant/line3", "kiln"},   {"plant_line3", "kiln"},  {"plant.line3", "kiln"},   {"plant/line_3", "kiln"},
            {"plant/line.3", "kiln"},  {"plant/line/3", "kiln"}, {"plant-line3", "kiln"},   {"plant__line3", "kiln"},
            {"plant/_line3", "kiln"},  {"plant_/line3", "kiln"}, {"plant/line3", "kiln_2"}, {"plant/line3/kiln", "2"},
            {"plant/line3", "kiln-2"}, {"plant", "line3_kiln"},  {"plant_line3_kiln", "x"}, {"plant/line3_kiln", "x"}};
        QMap<QString, QString> seen; // every id, and the topics it was made for
        for (const auto &[prefix, name] : modules) {
            Cli::MqttTarget t;
            t.prefix = prefix;
            const QString topics = prefix + QLatin1Char('/') + name;
            for (const Cli::MqttMessage &m :
                 Cli::haDiscoveryConfigs(t, Cli::HaModule{name, QString(), QStringLiteral("/dev/ttyUSB0")},
                                         {QStringLiteral("ch1")}, "\u00B0C", QStringLiteral("1"))) {
                const QJsonObject c = QJsonDocument::fromJson(m.payload).object();
                QStringList ids{m.topic, c.value("unique_id").toString()};
                // The entity id Home Assistant is offered has lower case,
                // digits and '_' only, so '-' and '_' meet there (and case):
                // it makes that one unique itself. Not so for '/', '_', '.'.
                if (!topics.contains(QLatin1Char('-')))
                    ids << c.value("default_entity_id").toString();
                for (const QString &id : ids) {
                    QVERIFY2(!seen.contains(id) || seen.value(id) == topics,
                             qPrintable(QStringLiteral("%1 for %2 and %3").arg(id, seen.value(id), topics)));
                    seen.insert(id, topics);
                }
            }
        }
        // The bridges of two lines whose prefixes differ so.
        QSet<QString> bridges;
        for (const QString prefix : {"plant/line3", "plant_line3", "plant.line3"}) {
            Cli::MqttTarget t;
            t.prefix = prefix;
            bridges << Cli::haBridgeConfigs(t, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("1")).first().topic;
        }
        QCOMPARE(bridges.size(), 3);
    }

private:
    static QString screen(const QString &written)
    {
        QString line;
        int column = 0;
        for (const QChar c : written) {
            if (c == QLatin1Char('\r')) {
                column = 0;
                continue;
            }
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line;
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The include after it
// is needed because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliLogic)
#include "test_cli_logic.moc"
