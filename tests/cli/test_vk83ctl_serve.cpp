// vk83ctl watch --serve: the watched line served over Modbus TCP, against
// the simulated line of modules (one station silent) and clients nobody
// here wrote: mbpoll's TCP mode and pymodbus's ModbusTcpClient. Each
// client's values are its station's own; a silent station is exception
// 0x0B, station 0 on a line and a lost port 0x0A, a write without
// --serve-writes 01 and nothing reaches the module; a garbage client and a
// half-open one beside a working one; vk83ctl through the gateway; a
// command on the held port told where the line is served.
#include "ProgramRun.h"
#include "Ser2Net.h"
#include "SimProcess.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// How long a client's or vk83ctl's one exchange may take.
constexpr int kRunWait = 20000;

// mbpoll's one read (or write, with values) of registers from address
// (0-based) at unit, through the gateway on port.
Run mbpoll(int port, int unit, int address, int count, const QStringList &values = {})
{
    QStringList args{QStringLiteral("-m"),     QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-a"),     QString::number(unit), QStringLiteral("-0"), QStringLiteral("-r"),
                     QString::number(address), QStringLiteral("-1"),  QStringLiteral("-o"), QStringLiteral("3")};
    // A write takes its count from the values.
    if (values.isEmpty())
        args << QStringLiteral("-c") << QString::number(count);
    args << QStringLiteral("127.0.0.1");
    if (!values.isEmpty())
        args << QStringLiteral("--") << values;
    return runProgram(QStringLiteral("mbpoll"), args, kRunWait);
}

// pymodbus's client: one line per request "unit address count" of the
// script: the words read, or "exception N".
const char *kPymodbusScript = R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=3)
if not c.connect():
    print('no connection'); sys.exit(1)
for req in sys.argv[2:]:
    unit, address, count = (int(x) for x in req.split(':'))
    r = c.read_holding_registers(address, count, slave=unit)
    if r.isError():
        print('exception %d' % getattr(r, 'exception_code', -1))
    else:
        print(' '.join(str(v) for v in r.registers))
c.close()
)";

QStringList pymodbus(int port, const QStringList &requests)
{
    const Run r =
        runProgram(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral("-c"), QString::fromLatin1(kPymodbusScript), QString::number(port)} +
                       requests,
                   kRunWait);
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool havePymodbus()
{
    return runProgram(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")}, kRunWait)
               .code == 0;
}

// The first row of mbpoll's output: "[40]: \t253" -> 253.
QStringList mbpollValues(const QString &out)
{
    QStringList values;
    static const QRegularExpression row(QStringLiteral("^\\[\\d+\\]:\\s+(-?\\d+)"),
                                        QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(out); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

} // namespace

class TestVk83ctlServe : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    // A watch of the line on link serving port, ready once it says so.
    QProcess *watch(const QString &link, int port, const QStringList &args)
    {
        auto *p = new QProcess(this);
        p->setReadChannel(QProcess::StandardError);
        p->start(ctlPath(), QStringList{QStringLiteral("-p"), link, QStringLiteral("watch"), QStringLiteral("--serve"),
                                        QString::number(port), QStringLiteral("--csv")} +
                                args);
        p->waitForStarted(5000);
        QByteArray err;
        QDeadlineTimer deadline(10000);
        while (!err.contains("is served on") && !deadline.hasExpired() && p->state() == QProcess::Running) {
            p->waitForReadyRead(100);
            err += p->readAllStandardError();
        }
        m_err = QString::fromUtf8(err);
        return p;
    }
    QString stopWatch(QProcess *p)
    {
        ::kill(pid_t(p->processId()), SIGTERM);
        p->waitForFinished(10000);
        return m_err + QString::fromUtf8(p->readAllStandardError());
    }
    QString m_err;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
            QSKIP("mbpoll is not installed (scripts/deps.sh mbpoll)");
        QVERIFY(SimProcess::prepareSuite());
    }

    // A line of three, station 3 silent: each client's values are its
    // station's own, through mbpoll and pymodbus at once; the exceptions a
    // gateway gives; a write refused without --serve-writes reaches nothing;
    // the sampler's rows go on; vk83ctl through the gateway.
    void line()
    {
        SimProcess sim;
        const QString link = m_tmp.filePath(QStringLiteral("line"));
        QVERIFY2(sim.start({"--com", "11", "--no-drift", "--link", link, "--stations", "1-3", "--silent", "3"}),
                 qPrintable(sim.errorString()));
        const int port = Ser2Net::freePort();
        QProcess *w = watch(link, port, {"--stations", "1-3", "--interval", "0.5"});
        QVERIFY2(m_err.contains(QStringLiteral("is served on modbus-tcp://127.0.0.1:%1").arg(port)), qPrintable(m_err));

        // CH1 and CH2 of each station: 25.3 and 24.8, a degree more a station.
        Run r = mbpoll(port, 1, 0x28, 2);
        QCOMPARE(mbpollValues(r.out), (QStringList{"253", "248"}));
        r = mbpoll(port, 2, 0x28, 2);
        QCOMPARE(mbpollValues(r.out), (QStringList{"263", "258"}));
        if (havePymodbus()) {
            QCOMPARE(pymodbus(port, {"1:40:2", "2:40:1", "3:40:2", "0:40:2"}),
                     (QStringList{"253 248", "263", "exception 11", "exception 10"}));
        } else {
            qWarning("pymodbus is not installed (scripts/deps.sh python3-pymodbus): its client left out");
        }
        // The silent station and station 0, by mbpoll's words.
        r = mbpoll(port, 3, 0x28, 2);
        QVERIFY2((r.out + r.err).contains(QLatin1String("Target device failed to respond")), qPrintable(r.out + r.err));
        r = mbpoll(port, 0, 0x28, 2);
        QVERIFY2((r.out + r.err).contains(QLatin1String("Gateway path unavailable")), qPrintable(r.out + r.err));
        // A write without --serve-writes: refused, and the module keeps its offset.
        r = mbpoll(port, 1, 0x17C, 1, {"15"});
        QVERIFY2((r.out + r.err).contains(QLatin1String("Illegal function")), qPrintable(r.out + r.err));
        QCOMPARE(mbpollValues(mbpoll(port, 1, 0x17C, 1).out), QStringList{"0"});

        // vk83ctl through the gateway; on the port itself, told where.
        Run c = ctl({"-p", QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port), "-a", "2", "read", "ch1", "--json"},
                    kRunWait);
        QCOMPARE(c.code, 0);
        QVERIFY2(c.out.contains(QLatin1String("26.3")), qPrintable(c.out));
        c = ctl({"-p", link, "-a", "1", "read", "ch1"}, kRunWait);
        QCOMPARE(c.code, 2);
        QVERIFY2(c.err.contains(QStringLiteral("which serves the line: use -p modbus-tcp://127.0.0.1:%1").arg(port)),
                 qPrintable(c.err));

        const QString err = stopWatch(w);
        QCOMPARE(w->exitCode(), 0);
        // The sampler's rows of both answering stations, and station 3 lost.
        const QStringList rows =
            QString::fromUtf8(w->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int one = 0, two = 0;
        for (const QString &row : rows) {
            one += row.contains(QLatin1String(",1,25.3,24.8,"));
            two += row.contains(QLatin1String(",2,26.3,25.8,"));
        }
        QVERIFY2(one >= 2 && two >= 2, qPrintable(rows.join(QLatin1Char('\n'))));
        QVERIFY2(err.contains(QLatin1String("watch: station 3 is lost")), qPrintable(err));
    }

    // Garbage from one client closes that client only; a half-open one (half
    // a header, then nothing) holds nothing; the working one is answered.
    void garbageAndHalfOpenClients()
    {
        SimProcess sim;
        const QString link = m_tmp.filePath(QStringLiteral("one"));
        QVERIFY2(sim.start({"--com", "12", "--no-drift", "--link", link}), qPrintable(sim.errorString()));
        const int port = Ser2Net::freePort();
        // A single station (the module alone on its line, station 0) goes
        // through the same loop; unit 0 is served there.
        QProcess *w = watch(link, port, {"--interval", "0.5"});
        QTcpSocket garbage, halfOpen;
        garbage.connectToHost(QHostAddress::LocalHost, quint16(port));
        halfOpen.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(garbage.waitForConnected(3000) && halfOpen.waitForConnected(3000));
        halfOpen.write(QByteArray::fromHex("0001000000"));
        halfOpen.flush();
        garbage.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        garbage.flush();
        QVERIFY(garbage.waitForDisconnected(5000));
        QCOMPARE(mbpollValues(mbpoll(port, 0, 0x28, 2).out), (QStringList{"253", "248"}));
        QCOMPARE(mbpollValues(mbpoll(port, 1, 0x28, 1).out), QStringList{"253"});
        QCOMPARE(halfOpen.state(), QAbstractSocket::ConnectedState);
        const QString err = stopWatch(w);
        QCOMPARE(w->exitCode(), 0);
        QVERIFY2(err.contains(QLatin1String("closed: not Modbus TCP")), qPrintable(err));
        QVERIFY2(QString::fromUtf8(w->readAllStandardOutput()).contains(QLatin1String(",25.3,24.8,")), "no rows");
    }

    // With --serve-writes a write reaches its station, logged with the
    // client, station, register and value; a lost port is 0x0A.
    void writesAndLostPort()
    {
        SimProcess sim;
        const QString link = m_tmp.filePath(QStringLiteral("writes"));
        QVERIFY2(sim.start({"--com", "13", "--no-drift", "--link", link, "--stations", "1,2"}),
                 qPrintable(sim.errorString()));
        const int port = Ser2Net::freePort();
        QProcess *w = watch(link, port, {"--stations", "1,2", "--interval", "0.5", "--serve-writes"});
        Run r = mbpoll(port, 2, 0x17C, 1, {"15"});
        QCOMPARE(r.code, 0);
        QCOMPARE(mbpollValues(mbpoll(port, 2, 0x17C, 1).out), QStringList{"15"});
        QCOMPARE(mbpollValues(mbpoll(port, 1, 0x17C, 1).out), QStringList{"0"});
        // The port pulled: the line is unavailable to clients.
        ::kill(pid_t(sim.process().processId()), SIGUSR1);
        QTest::qWait(1200);
        r = mbpoll(port, 1, 0x28, 1);
        QVERIFY2((r.out + r.err).contains(QLatin1String("Gateway path unavailable")), qPrintable(r.out + r.err));
        ::kill(pid_t(sim.process().processId()), SIGUSR2);
        const QString err = stopWatch(w);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("--serve: client 127\\.0\\.0\\.1:\\d+ writes station 2 register 0x017c = 15"))
                     .match(err)
                     .hasMatch(),
                 qPrintable(err));
        QCOMPARE(err.count(QLatin1String(" writes station ")), 1);
    }
};

QTEST_MAIN(TestVk83ctlServe)
#include "test_vk83ctl_serve.moc"
