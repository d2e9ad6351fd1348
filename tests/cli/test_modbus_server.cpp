// The watch's Modbus TCP server against clients that misbehave: one too
// many, one that connects and then says nothing, one that asks and never
// reads its answers. Real loopback sockets,
// the server's clock given by the test.

#include "ModbusServer.h"
#include "Sockets.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

using Bridge::ModbusServer;

namespace {

// Lets the server accept and read what is there, at nowMs on its clock.
QStringList service(ModbusServer &server, qint64 nowMs, int waitMs = 20)
{
    for (int i = 0; i < 5; ++i) {
        std::vector<Sockets::Watched> watched;
        server.watch(watched);
        Sockets::waitFor(watched, waitMs);
        server.serviceReady(watched, nowMs);
    }
    return server.takeNews();
}

std::unique_ptr<QTcpSocket> client(int port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, quint16(port));
    return s->waitForConnected(3000) ? std::move(s) : nullptr;
}

bool closedByServer(QTcpSocket &s, int ms)
{
    return s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(ms);
}

} // namespace

class TestModbusServer : public QObject {
    Q_OBJECT

    ModbusServer m_server;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_server.listen(QStringLiteral("127.0.0.1"), 0, why), qPrintable(why));
    }

    // Five clients are served; the sixth is closed and said so, once.
    void sixthClientRefused()
    {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < ModbusServer::kMaxClients; ++i) {
            clients.push_back(client(m_server.port()));
            QVERIFY(clients.back());
        }
        QCOMPARE(service(m_server, 0), QStringList());
        auto sixth = client(m_server.port());
        QVERIFY(sixth);
        const QStringList news = service(m_server, 0);
        QCOMPARE(news.size(), 1);
        QVERIFY2(news[0].endsWith(QLatin1String(" refused: 5 clients are served already")), qPrintable(news[0]));
        QVERIFY(closedByServer(*sixth, 2000));
        for (auto &c : clients)
            QCOMPARE(c->state(), QAbstractSocket::ConnectedState);
        clients.clear();
        service(m_server, 0); // the five gone, for the next case
    }

    // A client that sends nothing is closed after a minute; one that asked
    // meanwhile is not.
    void idleClientClosed()
    {
        auto idle = client(m_server.port());
        auto asking = client(m_server.port());
        QVERIFY(idle && asking);
        const qint64 start = 1000000;
        QCOMPARE(service(m_server, start), QStringList());
        asking->write(QByteArray::fromHex("000100000006010300280001"));
        QVERIFY(asking->waitForBytesWritten(2000));
        QCOMPARE(service(m_server, start + 30000), QStringList());
        Bridge::ServedRequest request;
        QVERIFY(m_server.takeRequest(request));
        m_server.answer(request, QByteArray::fromHex("030200FD"));
        QCOMPARE(service(m_server, start + ModbusServer::kIdleMs - 1), QStringList());
        QVERIFY(!closedByServer(*idle, 100));
        const QStringList news = service(m_server, start + ModbusServer::kIdleMs);
        QCOMPARE(news.size(), 1);
        QVERIFY2(news[0].endsWith(QLatin1String(": closed after 60 s without a request")), qPrintable(news[0]));
        QVERIFY(closedByServer(*idle, 2000));
        QCOMPARE(asking->state(), QAbstractSocket::ConnectedState);
        QVERIFY(asking->waitForReadyRead(2000));
        QCOMPARE(asking->readAll(), QByteArray::fromHex("00010000000501030200FD"));
    }

    // A client that asks on and never reads is closed once its answers pile
    // up; the other client is still answered.
    void clientThatNeverReadsClosed()
    {
        auto deaf = client(m_server.port());
        auto other = client(m_server.port());
        QVERIFY(deaf && other);
        const QByteArray read125 = QByteArray::fromHex("00070000000601030000007D");
        const QByteArray answer = QByteArray::fromHex("03FA") + QByteArray(250, '\x11');
        QStringList news;
        // The test's own event loop never runs: deaf reads nothing.
        for (int round = 0; round < 20000 && news.isEmpty(); ++round) {
            for (int i = 0; i < 8; ++i)
                deaf->write(read125);
            deaf->flush();
            news = service(m_server, 0, 0);
            for (Bridge::ServedRequest r; m_server.takeRequest(r);)
                m_server.answer(r, answer);
            news += m_server.takeNews();
        }
        QCOMPARE(news.size(), 1);
        QVERIFY2(news[0].endsWith(QLatin1String(": closed: it reads none of its answers")), qPrintable(news[0]));
        other->write(QByteArray::fromHex("000900000006010300280001"));
        QVERIFY(other->waitForBytesWritten(2000));
        service(m_server, 0);
        Bridge::ServedRequest r;
        QVERIFY(m_server.takeRequest(r));
        m_server.answer(r, QByteArray::fromHex("030200FD"));
        QVERIFY(other->waitForReadyRead(2000));
        QCOMPARE(other->readAll(), QByteArray::fromHex("000900000005010302"
                                                       "00FD"));
    }
};

QTEST_MAIN(TestModbusServer)
#include "test_modbus_server.moc"
