// build/vk83ctl through serial device servers and a Modbus TCP gateway, all
// on 127.0.0.1: ser2net in front of build/vk83sim's pseudo-terminal (raw and
// RFC 2217 accepters), and vk83sim's own Modbus TCP face as the gateway.

#include "ModbusGateway.h"
#include "NetPeer.h"
#include "NetSerialLib.h"
#include "ProgramRun.h"
#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QJsonObject json(const Run &r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

} // namespace

class TestVk83ctlNet : public QObject {
    Q_OBJECT
    SimProcess sim;
    Ser2Net server;
    quint16 gatewayPort = 0;

    // The module (pseudo-terminal beyond the numbers in use here), ser2net
    // in front of it, and its Modbus TCP face.
    void startModule(const QStringList &args = {})
    {
        server.stop();
        gatewayPort = Ser2Net::freePort();
        QVERIFY2(sim.start(QStringList{"--com", "99", "--no-drift", "--modbus-tcp", QString::number(gatewayPort)} +
                           args),
                 qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
    }
    QString address(const QString &kind) const
    {
        if (kind == QLatin1String("tcp"))
            return server.rawAddress();
        if (kind == QLatin1String("rfc2217"))
            return server.rfc2217Address();
        return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gatewayPort);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::prepareSuite());
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
    }
    void cleanup()
    {
        server.stop();
        sim.stop();
    }

    // Read, set and read back, by address and by a COMn entry naming it.
    void readAndSet_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byNumber");
        for (const char *kind : {"tcp", "rfc2217", "modbus-tcp"}) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s as COM5", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void readAndSet()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byNumber);
        startModule();
        QString port = address(kind);
        if (byNumber) {
            SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM5"), port);
            port = QStringLiteral("COM5");
        }
        const QStringList p{QStringLiteral("-p"), port};
        const Run read = ctl(p + QStringList{"read", "ch1"});
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(read.out, QStringLiteral("ch1  25.3 \u00B0C\n"));
        const Run set = ctl(p + QStringList{"set", "offset1=-1.5"});
        QVERIFY2(set.code == 0, qPrintable(set.err));
        QCOMPARE(ctl(p + QStringList{"read", "offset1"}).out, QStringLiteral("offset1  -1.5 \u00B0C\n"));
        // Two registers in one exchange.
        const Run both = ctl(p + QStringList{"--json", "read", "ch1", "ch2"});
        QCOMPARE(both.code, 0);
        QCOMPARE(json(both)[QStringLiteral("fields")][QStringLiteral("ch2")][QStringLiteral("value")].toDouble(), 24.8);
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM5"));
    }

    // A server port the window has open is busy for vk83ctl, with the
    // holder named, rather than a connection the server drops; free again
    // once the window closes it.
    void heldByTheWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("rfc2217") << QStringLiteral("rfc2217");
    }
    void heldByTheWindow()
    {
        QFETCH(QString, kind);
        startModule();
        const QString port = address(kind);
        NetSerialLib window([&](int) { return port; });
        QCOMPARE(window.sio_open(1), 0);
        const Run held = ctl({"-p", port, "read", "ch1"});
        QCOMPARE(held.code, 2);
        QVERIFY2(held.err.contains(QStringLiteral("busy: held by process %1").arg(QCoreApplication::applicationPid())),
                 qPrintable(held.err));
        window.sio_close(1);
        const Run freed = ctl({"-p", port, "read", "ch1"});
        QVERIFY2(freed.code == 0, qPrintable(freed.err));
    }

    // Over rfc2217:// scan sets each rate on the server and finds the module
    // at 19200; over tcp:// and modbus-tcp:// the rate is the server's, and
    // the port is tried once.
    void scan_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("baud"); // 0: the server's, shown as null
        QTest::newRow("rfc2217") << "rfc2217" << QStringList{"--only-baud", "19200"} << 19200;
        QTest::newRow("tcp") << "tcp" << QStringList{} << 0;
        QTest::newRow("modbus-tcp") << "modbus-tcp" << QStringList{} << 0;
    }
    void scan()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, simArgs);
        QFETCH(int, baud);
        startModule(simArgs + QStringList{"--set", "0x0021=777"});
        const Run r = ctl({"--json", "--timeout", "300", "scan", "--ports", address(kind)});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonArray found = json(r)[QStringLiteral("modules")].toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][QStringLiteral("baud")], baud ? QJsonValue(baud) : QJsonValue(QJsonValue::Null));
        QCOMPARE(found[0][QStringLiteral("random_id")].toInt(), 777);
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("why");
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(Ser2Net::freePort());
        for (const char *scheme : {"tcp", "rfc2217", "modbus-tcp"}) {
            QTest::addRow("%s refused", scheme) << QString::fromLatin1(scheme) << refused << "connection refused";
            QTest::addRow("%s silent", scheme) << QString::fromLatin1(scheme) << "" << "no answer within 3 s";
        }
        QTest::newRow("rfc2217 unknown host") << "rfc2217" << "no..such.host:4001" << "host name not found";
        QTest::newRow("modbus-tcp unknown host") << "modbus-tcp" << "no..such.host" << "host name not found";
    }
    void unreachable()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, where);
        QFETCH(QString, why);
        SilentListener silent;
        QVERIFY(silent.isValid());
        if (where.isEmpty())
            where = QStringLiteral("127.0.0.1:%1").arg(silent.port());
        const QString port = scheme + QStringLiteral("://") + where;
        const Run r = ctl({"-p", port, "read", "ch1"});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, QStringLiteral("vk83ctl: port %1: %2\n").arg(port, why));
    }

    // The fault table over each transport: a reply that is not the answer
    // to the request is never a value, and says why.
    void faults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("misbehave");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        struct Row {
            const char *misbehave;
            int code;
            const char *why;
            bool lineOnly; // a Modbus TCP gateway carries no CRC
        };
        const Row rows[] = {
            {"silent", 3, "(timed out)", false},
            {"crc", 3, "(bad CRC)", true},
            {"truncate", 3, "(short reply)", true},
            {"station", 3, "(reply from another station)", false},
            {"bytecount", 3, "(wrong byte count)", false},
            {"exception", 4, "the module answered exception 04 (device failure)", false},
        };
        for (const char *kind : {"tcp", "rfc2217", "modbus-tcp"})
            for (const Row &row : rows)
                if (!row.lineOnly || QLatin1String(kind) != QLatin1String("modbus-tcp"))
                    QTest::newRow((QByteArray(kind) + ", " + row.misbehave).constData())
                        << QString::fromLatin1(kind) << QString::fromLatin1(row.misbehave) << row.code
                        << QString::fromLatin1(row.why);
        QTest::newRow("tcp, garbage") << "tcp" << "garbage" << 3 << "(short reply)";
        // libmodbus frames a gateway's reply by its function: a short one is
        // waited for to the end.
        QTest::newRow("modbus-tcp, truncate") << "modbus-tcp" << "truncate" << 3 << "(timed out)";
        QTest::newRow("modbus-tcp, garbage") << "modbus-tcp" << "garbage" << 3 << "(not a Modbus TCP reply)";
    }
    void faults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, misbehave);
        QFETCH(int, code);
        QFETCH(QString, why);
        startModule({"--misbehave", misbehave});
        const Run r = ctl({"-p", address(kind), "--timeout", "300", "read", "ch1"});
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(QStringLiteral("vk83ctl: reading ch1 (0x0028): ")) && r.err.trimmed().endsWith(why),
                 qPrintable(r.err));
        // Messages name line settings only where the link sets them.
        QCOMPARE(r.err.contains(QStringLiteral(" at 9600 8N1 ")), code == 3 && kind == QLatin1String("rfc2217"));
    }

    // A module that answers after the reply's wait: the answer that comes
    // late is passed over and named as such, on the line itself and through
    // a server; with a wait that covers it, the module's value.
    void lateReply_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"serial", "tcp", "rfc2217"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void lateReply()
    {
        QFETCH(QString, kind);
        startModule({"--reply-delay", "300"});
        const QString port = kind == QLatin1String("serial") ? sim.devicePath() : address(kind);
        const Run late = ctl({"-p", port, "--timeout", "200", "--retries", "0", "read", "ch1"});
        QCOMPARE(late.code, 3);
        QCOMPARE(late.out, QString());
        QVERIFY2(late.err.trimmed().endsWith(QStringLiteral("after 1 try (the reply came after the wait)")),
                 qPrintable(late.err));
        const Run covered = ctl({"-p", port, "--timeout", "1000", "read", "ch1"});
        QVERIFY2(covered.code == 0, qPrintable(covered.err));
        QCOMPARE(covered.out, QStringLiteral("ch1  25.3 °C\n"));
    }

    // A link that holds every byte each way (a cellular or VPN gateway):
    // each reply comes after its wait. Never a value with exit 0 that is not
    // the module's; with a wait that covers the delay, the module's values.
    void slowLink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("mustSucceed");
        for (const char *kind : {"tcp", "modbus-tcp"}) {
            QTest::addRow("%s, 300 ms each way, default timeout", kind) << kind << 300 << QStringList{} << false;
            QTest::addRow("%s, 300 ms each way, --timeout 1500", kind)
                << kind << 300 << QStringList{"--timeout", "1500"} << true;
            QTest::addRow("%s, 150 ms each way, --timeout 200", kind)
                << kind << 150 << QStringList{"--timeout", "200"} << false;
        }
    }
    void slowLink()
    {
        QFETCH(QString, kind);
        QFETCH(int, delayMs);
        QFETCH(QStringList, options);
        QFETCH(bool, mustSucceed);
        if (!NetPeer::available())
            QSKIP("python3 is not installed");
        startModule({"--set", "0x0021=4321"});
        const Run truth = ctl({"-p", address(kind), "--json", "read"});
        QVERIFY2(truth.code == 0, qPrintable(truth.err));
        const quint16 upstream = kind == QLatin1String("tcp") ? server.rawPort() : gatewayPort;
        NetPeer link;
        QVERIFY2(link.startDelay(upstream, delayMs), qPrintable(link.errorString()));
        const QString slow = QStringLiteral("%1://127.0.0.1:%2").arg(kind).arg(link.port());
        const Run r = ctl(QStringList{"-p", slow, "--json"} + options + QStringList{"read"}, 120000);
        if (mustSucceed)
            QVERIFY2(r.code == 0, qPrintable(r.err));
        if (r.code == 0)
            QCOMPARE(json(r)[QStringLiteral("fields")], json(truth)[QStringLiteral("fields")]);
        else
            QVERIFY2(r.code == 3 && r.err.contains(QStringLiteral("no valid reply")) && r.out.isEmpty(),
                     qPrintable(r.err));
    }

    // scan through a link with a delay each way finds the module with its
    // default wait, and reports it once.
    void scanSlowLink_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("80 ms each way") << 80;
        QTest::newRow("200 ms each way") << 200;
    }
    void scanSlowLink()
    {
        QFETCH(int, delayMs);
        if (!NetPeer::available())
            QSKIP("python3 is not installed");
        startModule({"--set", "0x0021=777"});
        NetPeer link;
        QVERIFY2(link.startDelay(server.rawPort(), delayMs), qPrintable(link.errorString()));
        const Run r = ctl({"--json", "scan", "--ports", QStringLiteral("tcp://127.0.0.1:%1").arg(link.port())});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonArray found = json(r)[QStringLiteral("modules")].toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][QStringLiteral("random_id")].toInt(), 777);
    }

    // What an RFC 2217 server answers to the line settings decides the open:
    // a setting it changed or a protocol it breaks fails it with the reason.
    void rfc2217Answers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        QTest::newRow("accepts") << "accept" << 0 << "";
        QTest::newRow("sets another rate") << "rate9600" << 2 << "the server did not take rate 19200: it set 9600";
        QTest::newRow("sets another parity") << "parity" << 2 << "the server did not take parity none: it set even";
        QTest::newRow("sets another data size") << "datasize" << 2 << "the server did not take data size 8: it set 7";
        QTest::newRow("silent") << "silent" << 0 << "server does not set line parameters";
        QTest::newRow("floods DO/DONT") << "flood" << 2 << "protocol error from the server";
        QTest::newRow("IAC SB without SE") << "nose" << 2 << "protocol error from the server";
    }
    void rfc2217Answers()
    {
        QFETCH(QString, mode);
        QFETCH(int, code);
        QFETCH(QString, err);
        if (!NetPeer::available())
            QSKIP("python3 is not installed");
        startModule();
        server.stop(); // the peer takes the module's device instead
        NetPeer peer;
        QVERIFY2(peer.startRfc2217(sim.devicePath(), mode), qPrintable(peer.errorString()));
        const QString port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port());
        const Run r = ctl({"-p", port, "-b", "19200", "--json", "read", "ch1"});
        QCOMPARE(r.code, code);
        if (code == 0)
            QCOMPARE(json(r)[QStringLiteral("fields")][QStringLiteral("ch1")][QStringLiteral("value")].toDouble(),
                     25.3);
        else
            QCOMPARE(r.out, QString());
        if (err.isEmpty())
            QCOMPARE(r.err, QString());
        else
            QVERIFY2(r.err.contains(err), qPrintable(r.err));
        if (mode == QLatin1String("silent")) {
            // Said once a run, however many rates scan opens it at.
            const Run s = ctl({"scan", "--rates", "19200,38400", "--stations", "0,1", "--ports", port});
            QCOMPARE(s.err.count(QStringLiteral("server does not set line parameters")), 1);
        }
        if (mode == QLatin1String("rate9600")) {
            // scan takes a rate the server would not set as not tried.
            const Run s = ctl({"--json", "scan", "--rates", "38400,19200", "--ports", port});
            QCOMPARE(s.code, 3);
            QCOMPARE(json(s)[QStringLiteral("modules")].toArray().size(), 0);
        }
    }

    // Input a transport cannot use: exit 1 with the form expected, nothing sent.
    void refusedInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("tcp without port")
            << QStringList{"-p", "tcp://127.0.0.1", "read", "ch1"}
            << "vk83ctl: port tcp://127.0.0.1: no port number (HOST:PORT) (expected tcp://HOST:PORT, "
               "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT][/UNIT])\n";
        QTest::newRow("port out of range")
            << QStringList{"-p", "tcp://h:99999", "read", "ch1"}
            << "vk83ctl: port tcp://h:99999: port 99999 is not a number from 1 to 65535 (expected "
               "tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT][/UNIT])\n";
        QTest::newRow("port not a number")
            << QStringList{"-p", "rfc2217://h:abc", "read", "ch1"}
            << "vk83ctl: port rfc2217://h:abc: port abc is not a number from 1 to 65535 (expected "
               "tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT][/UNIT])\n";
        QTest::newRow("rate on a gateway")
            << QStringList{"-p", "modbus-tcp://127.0.0.1", "-b", "19200", "read", "ch1"}
            << "vk83ctl: -b, --parity and --stop-bits set a serial line; the Modbus TCP gateway "
               "modbus-tcp://127.0.0.1 runs its own\n";
        QTest::newRow("parity on a gateway")
            << QStringList{"-p", "modbus-tcp://127.0.0.1", "--parity", "even", "read", "ch1"}
            << "vk83ctl: -b, --parity and --stop-bits set a serial line; the Modbus TCP gateway "
               "modbus-tcp://127.0.0.1 runs its own\n";
        QTest::newRow("rs485 on a server")
            << QStringList{"-p", "rfc2217://127.0.0.1:1", "--rs485", "read", "ch1"}
            << "vk83ctl: --rs485 switches a local serial port; rfc2217://127.0.0.1:1 is a network port\n";
        QTest::newRow("scan of a malformed address")
            << QStringList{"scan", "--ports", "tcp://127.0.0.1"}
            << "vk83ctl: port tcp://127.0.0.1: no port number (HOST:PORT) (expected "
               "tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT][/UNIT])\n";
    }
    void refusedInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        const Run r = ctl(args);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, err);
    }

    // tcp:// runs the line as the server has it: a rate given is warned
    // about, and the JSON names no rate of ours.
    void rateOnRawServer()
    {
        startModule();
        const Run r = ctl({"-p", server.rawAddress(), "-b", "19200", "--json", "read", "ch1"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QStringLiteral(
                            "vk83ctl: %1: the server runs the line as it is set there; -b, --parity and --stop-bits "
                            "change nothing\n")
                            .arg(server.rawAddress()));
        QCOMPARE(json(r)[QStringLiteral("baud")], QJsonValue(QJsonValue::Null));
    }

    // watch across a server stop and start: a row each interval, null and
    // "lost" while the server is gone, said once each way on stderr. Through
    // a relay that takes connections while the server is down and drops them
    // at once (a server with no device behind it), it says so and backs off.
    void watchOutlivesServer_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::newRow("server stopped") << false;
        QTest::newRow("relay drops each connection") << true;
    }
    void watchOutlivesServer()
    {
        QFETCH(bool, relay);
        if (relay && !NetPeer::available())
            QSKIP("python3 is not installed");
        startModule();
        NetPeer peer;
        QString port = server.rawAddress();
        if (relay) {
            QVERIFY2(peer.startDelay(server.rawPort(), 0), qPrintable(peer.errorString()));
            port = QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port());
        }
        QProcess watch;
        watch.start(ctlPath(), {"-p", port, "--json", "watch", "--interval", "0.2", "--count", "60"});
        QVERIFY(watch.waitForStarted());
        QTest::qWait(1500);
        server.stop();
        QTest::qWait(2500);
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        QVERIFY(watch.waitForFinished(60000));
        QCOMPARE(watch.exitCode(), 0);
        const QStringList rows =
            QString::fromUtf8(watch.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString err = QString::fromUtf8(watch.readAllStandardError());
        QCOMPARE(rows.size(), 60);
        int lost = 0, lastLost = -1, firstLost = -1;
        for (int i = 0; i < rows.size(); ++i) {
            const QJsonObject row = QJsonDocument::fromJson(rows[i].toUtf8()).object();
            if (row.value(QStringLiteral("lost")).toBool()) {
                // The server may go between a sample's two reads: what was
                // read before is the module's, the rest is empty.
                const QJsonValue ch1 = row.value(QStringLiteral("ch1"));
                QVERIFY2(ch1.isNull() || ch1[QStringLiteral("value")].toDouble() == 25.3, qPrintable(rows[i]));
                QVERIFY2(row.value(QStringLiteral("module_temp")).isNull(), qPrintable(rows[i]));
                ++lost;
                lastLost = i;
                if (firstLost < 0)
                    firstLost = i;
            } else {
                QCOMPARE(row[QStringLiteral("ch1")][QStringLiteral("value")].toDouble(), 25.3);
            }
        }
        QVERIFY2(firstLost > 0 && lost >= 5 && lastLost < rows.size() - 1, qPrintable(rows.join(QLatin1Char('\n'))));
        QCOMPARE(err.count(QStringLiteral("the server closed the connection; trying again every sample")), 1);
        QCOMPARE(err.count(QStringLiteral("watch: the port is back")), 1);
        QCOMPARE(err.count(QStringLiteral("drops it at once")), relay ? 1 : 0);
    }

    // A server that never takes the connection (its queue full, so that
    // the connect waits): SIGTERM ends the watch within a second, as a
    // service manager's stop expects, and not as a failure.
    void stopDuringConnect_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("raw") << "tcp";
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("modbus tcp") << "modbus-tcp";
    }
    void stopDuringConnect()
    {
        QFETCH(QString, scheme);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 0) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        // Connections nobody accepts fill its queue; the kernel then lets
        // the next one wait.
        QVector<int> fill;
        for (int i = 0; i < 3; ++i) {
            fill << ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fill.last(), reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        QProcess watch;
        watch.start(ctlPath(), {"-p", QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(ntohs(a.sin_port)), "watch"});
        QVERIFY(watch.waitForStarted());
        QTest::qWait(1200); // within the connect's wait of 3 s
        QVERIFY2(watch.state() == QProcess::Running, qPrintable(watch.readAllStandardError()));
        QElapsedTimer stop;
        stop.start();
        ::kill(pid_t(watch.processId()), SIGTERM);
        const bool ended = watch.waitForFinished(5000);
        const qint64 tookMs = stop.elapsed();
        for (const int fd : fill)
            ::close(fd);
        ::close(listener);
        QVERIFY(ended);
        QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));
        QCOMPARE(watch.exitCode(), 0);
        QVERIFY2(watch.readAllStandardError().isEmpty(), "a stop is no error");
    }

    // Every network entry is listed as the window lists it: without
    // connecting, well formed or not (the open then says what is wrong).
    void portsListsAddresses_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("rfc2217") << "rfc2217://127.0.0.1:4002";
        QTest::newRow("gateway with a unit") << "modbus-tcp://127.0.0.1:1502/3";
        QTest::newRow("gateway on its default port") << "modbus-tcp://gw.plant";
        QTest::newRow("malformed unit") << "modbus-tcp://gw.plant/x";
    }
    void portsListsAddresses()
    {
        QFETCH(QString, entry);
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM7"), entry);
        const Run r = ctl({"--json", "ports"});
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM7"));
        QCOMPARE(r.code, 0);
        bool listed = false;
        for (const QJsonValue &p : json(r)[QStringLiteral("ports")].toArray())
            listed |= p[QStringLiteral("name")].toString() == QLatin1String("COM7") &&
                      p[QStringLiteral("device")].toString() == entry;
        QVERIFY2(listed, qPrintable(r.out));
    }

    // A gateway's entry names its module's unit: vk83ctl talks to it there
    // unless -a says otherwise (pymodbus's server, module at unit 3).
    void unitOfTheEntry_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::newRow("the entry's unit") << "/3" << QStringList{} << 0;
        QTest::newRow("-a over the entry's unit") << "/3" << QStringList{"-a", "5"} << 4;
        QTest::newRow("no unit: station 0") << "" << QStringList{} << 4;
        QTest::newRow("no unit, -a 3") << "" << QStringList{"-a", "3"} << 0;
    }
    void unitOfTheEntry()
    {
        QFETCH(QString, unit);
        QFETCH(QStringList, options);
        if (!ModbusGateway::available())
            QSKIP("Debian's python3 has no pymodbus (scripts/deps.sh python3-pymodbus python3-serial-asyncio)");
        ModbusGateway gateway;
        QVERIFY2(gateway.start(3), qPrintable(gateway.errorString()));
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM7"),
                                   QStringLiteral("modbus-tcp://127.0.0.1:%1%2").arg(gateway.port()).arg(unit));
        const Run r = ctl(QStringList{"-p", "COM7"} + options + QStringList{"read", "ch1"});
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM7"));
        QTEST(r.code, "code");
        if (r.code == 0)
            QVERIFY2(r.out.contains(QStringLiteral("25.3")), qPrintable(r.out));
        else
            QVERIFY2(!r.err.isEmpty(), "an exception is said");
    }
};

QTEST_GUILESS_MAIN(TestVk83ctlNet)
#include "test_vk83ctl_net.moc"
