// The network serial library against ser2net in front of the simulated
// module (real server, real pseudo-terminal). Addresses and the Telnet
// stream alone: test_netcodec.

#include "BaudTable.h"
#include "FrameCodec.h"
#include "NetAddress.h"
#include "NetSerialLib.h"
#include "Rfc2217Codec.h"
#include "Ser2Net.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {
const QString kProbe = QStringLiteral("00 03 00 00 00 05");

// Sends a request on an open port and gathers what comes back until the
// line has been quiet for 150 ms (or timeoutMs in all).
QByteArray exchange(NetSerialLib &lib, int port, const QString &request, int timeoutMs = 3000)
{
    QByteArray frame = BuildFrame(request);
    lib.sio_write(port, frame.constData(), frame.size());
    QByteArray got;
    QElapsedTimer all, quiet;
    all.start();
    quiet.start();
    char buf[256];
    while (all.elapsed() < timeoutMs && (got.isEmpty() || quiet.elapsed() < 150)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const int n = lib.sio_read(port, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            quiet.restart();
        }
    }
    return got;
}
} // namespace

class TestNetSerialLib : public QObject {
    Q_OBJECT

    SimProcess sim;
    Ser2Net server;
    QMap<int, QString> entries;
    NetSerialLib lib{[this](int port) { return entries.value(port); }};

    void startModule(const QStringList &args)
    {
        server.stop();
        QVERIFY2(sim.start(args + QStringList{QStringLiteral("--com"), QStringLiteral("99")}),
                 qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        entries[3] = server.rawAddress();
        entries[4] = server.rfc2217Address();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable()));
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
    }
    void cleanup()
    {
        for (int port : entries.keys())
            lib.sio_close(port);
    }

    // A request and the module's reply through each kind of server port; the
    // module answers only at 19200, which only COM Port Control can set.
    void throughSer2Net_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baudCode");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("answers");
        QTest::newRow("raw, 9600") << 3 << 12 << QStringList{} << true;
        QTest::newRow("rfc2217, 9600") << 4 << 12 << QStringList{} << true;
        QTest::newRow("rfc2217 sets 19200") << 4 << 13 << QStringList{"--only-baud", "19200"} << true;
        QTest::newRow("raw cannot set 19200") << 3 << 13 << QStringList{"--only-baud", "19200"} << false;
    }
    void throughSer2Net()
    {
        QFETCH(int, port);
        QFETCH(int, baudCode);
        QFETCH(QStringList, simArgs);
        QFETCH(bool, answers);
        startModule(simArgs + QStringList{"--no-drift"});
        QVERIFY(lib.sio_network(port));
        QCOMPARE(lib.sio_open(port), 0);
        QCOMPARE(lib.sio_ioctl(port, baudCode, 3), 0);
        // ser2net cannot switch DTR or RTS on a pseudo-terminal and does not
        // answer: the port still works.
        QCOMPARE(lib.sio_flowctrl(port, 0), 0);
        QCOMPARE(lib.sio_DTR(port, 1), 0);
        QCOMPARE(lib.sio_RTS(port, 1), 0);
        const QByteArray reply = exchange(lib, port, kProbe, answers ? 3000 : 600);
        if (!answers) {
            QVERIFY2(reply.isEmpty(), qPrintable(GetHEXString(reply)));
            return;
        }
        QCOMPARE(reply.size(), 15);
        QVERIFY(CheckCRC(reply, 15));
        QCOMPARE(GetHEXString(reply.left(3)), QStringLiteral("00 03 0A"));
        QCOMPARE(lib.sio_lost(port), false);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("reason");
        QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(Ser2Net::freePort())
                                 << int(SioOpenError::Refused);
        QTest::newRow("no answer") << QString() << int(SioOpenError::TimedOut);
        // An empty label: refused by the resolver without asking any server.
        QTest::newRow("host name not found")
            << QStringLiteral("rfc2217://no..such.host:4001") << int(SioOpenError::HostNotFound);
    }
    void openFailures()
    {
        QFETCH(QString, address);
        QFETCH(int, reason);
        SilentListener silent;
        QVERIFY(silent.isValid());
        entries[7] = address.isEmpty() ? QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port()) : address;
        QElapsedTimer t;
        t.start();
        QVERIFY(lib.sio_open(7) != 0);
        QCOMPARE(int(lib.sio_openError(7).reason), reason);
        QVERIFY2(t.elapsed() < NetSerialLib::kConnectTimeoutMs + 1000, qPrintable(QString::number(t.elapsed())));
    }

    // A server that floods: the port takes no more than its buffer holds
    // until it is read, and TCP holds the server back meanwhile.
    void floodIsBounded_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<char>("fill");
        QTest::newRow("raw garbage") << "tcp" << char(0x5A);
        QTest::newRow("rfc2217, all IAC") << "rfc2217" << char(0xFF);
    }
    void floodIsBounded()
    {
        QFETCH(QString, scheme);
        QFETCH(char, fill);
        QTcpServer flood;
        QVERIFY(flood.listen(QHostAddress::LocalHost));
        QTcpSocket *peer = nullptr;
        connect(&flood, &QTcpServer::newConnection, this, [&] {
            peer = flood.nextPendingConnection();
            peer->write(QByteArray(32 * 1024 * 1024, fill));
        });
        entries[8] = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(flood.serverPort());
        QCOMPARE(lib.sio_open(8), 0);
        QVERIFY(peer);
        QTest::qWait(500);
        // Most of it still waits on the server's side.
        QVERIFY2(peer->bytesToWrite() > 16 * 1024 * 1024, qPrintable(QString::number(peer->bytesToWrite())));
        char buf[1024];
        const int n = lib.sio_read(8, buf, sizeof buf);
        QCOMPARE(n, int(sizeof buf));
        QCOMPARE(buf[0], fill);
        lib.sio_close(8);
    }

    // A server's port tells of its bytes and of its connection dropping, from
    // the message loop, and says nothing while the line is silent.
    void notifiesBytesAndLoss_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("raw") << "tcp";
        QTest::newRow("rfc2217") << "rfc2217";
    }
    void notifiesBytesAndLoss()
    {
        QFETCH(QString, scheme);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket *peer = nullptr;
        connect(&server, &QTcpServer::newConnection, this, [&] { peer = server.nextPendingConnection(); });
        entries[9] = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort());
        QVERIFY(!lib.sio_notify(9, [] {})); // not open
        QCOMPARE(lib.sio_open(9), 0);
        QVERIFY(QTest::qWaitFor([&] { return peer != nullptr; }, 2000));
        int events = 0;
        QVERIFY(lib.sio_notify(9, [&] { ++events; }));
        QTest::qWait(300);
        QCOMPARE(events, 0);

        peer->write(QByteArray::fromHex("00030200fd"));
        QVERIFY(QTest::qWaitFor([&] { return events > 0; }, 2000));
        char buf[64];
        QCOMPARE(lib.sio_read(9, buf, sizeof buf), 5);
        const int afterBytes = events;
        QTest::qWait(300);
        QCOMPARE(events, afterBytes);

        peer->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_lost(9); }, 2000));
        QVERIFY(QTest::qWaitFor([&] { return events > afterBytes; }, 2000));
        lib.sio_close(9);
        QVERIFY(!lib.sio_notify(9, [] {}));
    }

    // A call that waits for the server in the message loop while a timer
    // closes its port (or asks again): the call fails as a closed port and
    // touches nothing of the port's next open. The server takes COM Port
    // Control at once and never answers the line settings.
    void closedWhileWaiting_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("close during the line settings") << "close";
        QTest::newRow("close and reopen during the line settings") << "reopen";
        QTest::newRow("close while waiting for data") << "close data";
        // Last: the server is then remembered as silent about the settings.
        QTest::newRow("settings asked again meanwhile") << "ioctl";
    }
    void closedWhileWaiting()
    {
        QFETCH(QString, during);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QPointer<QTcpSocket>> peers;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *peer = server.nextPendingConnection();
            const char doComPort[] = {char(Rfc2217Codec::IAC), char(Rfc2217Codec::DO), char(Rfc2217Codec::OptComPort)};
            peer->write(doComPort, sizeof doComPort);
            peers.append(peer);
        });
        entries[10] = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort());
        QCOMPARE(lib.sio_open(10), 0);
        QVERIFY(QTest::qWaitFor([&] { return peers.size() == 1; }, 2000));

        const int code = BaudToCode(19200);
        int nested = -1;
        int reopened = -1;
        QTimer::singleShot(100, this, [&] {
            if (during == "ioctl") {
                nested = lib.sio_ioctl(10, code, 3);
                return;
            }
            lib.sio_close(10);
            if (during == "reopen")
                reopened = lib.sio_open(10);
        });
        if (during == "close data") {
            QVERIFY(!lib.waitForData(10, 3000));
            QCOMPARE(lib.sio_getbaud(10), int(SioBadPort));
            return;
        }
        const int result = lib.sio_ioctl(10, code, 3);
        if (during == "ioctl") {
            // The first setting goes on alone; the second is refused at once.
            QCOMPARE(nested, int(SioFailed));
            QCOMPARE(int(lib.sio_openError(10).reason), int(SioOpenError::Busy));
            QCOMPARE(result, int(SioOk));
            QVERIFY(lib.sio_settingsUnconfirmed(10));
            return;
        }
        QCOMPARE(result, int(SioBadPort));
        // The closed connection is gone on the server's side too.
        QVERIFY(
            QTest::qWaitFor([&] { return !peers[0] || peers[0]->state() != QAbstractSocket::ConnectedState; }, 2000));
        if (during == "close") {
            QCOMPARE(lib.sio_getbaud(10), int(SioBadPort));
            QCOMPARE(lib.sio_lost(10), false);
            return;
        }
        // The open made from the timer stands and is the port now.
        QCOMPARE(reopened, 0);
        QCOMPARE(peers.size(), 2);
        QCOMPARE(lib.sio_lost(10), false);
        QCOMPARE(lib.sio_getbaud(10), 9600);
        QTest::qWait(50);
        QVERIFY(peers[1] && peers[1]->state() == QAbstractSocket::ConnectedState);
    }

    // ser2net going away is a lost port; once it is back, the watch's check
    // (sio_present) connects in the background and the next open takes over.
    void lostAndBack()
    {
        startModule({"--no-drift"});
        QCOMPARE(lib.sio_open(4), 0);
        QCOMPARE(lib.sio_ioctl(4, 12, 3), 0);
        server.stop();
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_lost(4); }, 1000));
        char buf[16];
        QCOMPARE(lib.sio_read(4, buf, sizeof buf), 0);
        lib.sio_close(4);
        QVERIFY(!lib.sio_present(4));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_present(4); }, 3000));
        QCOMPARE(lib.sio_open(4), 0);
        QCOMPARE(lib.sio_ioctl(4, 12, 3), 0);
        QCOMPARE(exchange(lib, 4, kProbe).size(), 15);
    }
};

QTEST_GUILESS_MAIN(TestNetSerialLib)
#include "test_netseriallib.moc"
