#include "NetSerialLib.h"

#include "BaudTable.h"
#include "LineMode.h"
#include "NetPort.h"
#include "NetScheme.h"
#include "PortSystem.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

struct NetSerialLib::Conn final : NetConnection {
    Conn(NetSerialLib &owner, const NetAddress &a) : lib(owner), address(a), port(NetPort::make(a)) {}

    QTcpSocket &socket() override { return *sock; }
    void send(const QByteArray &bytes) override
    {
        sock->write(bytes);
        sock->flush();
    }
    void pump() override { lib.pump(*this); }
    bool wait(const std::function<bool()> &done, int ms) override
    {
        return lib.waitUntil(sock.get(), [this, &done] { return ended() || done(); }, ms) && !ended();
    }
    bool ended() const override { return failed || cancelled; }
    int roundTripMs() const override { return roundTrip; }
    void seeRoundTrip(int ms) override { roundTrip = qMax(roundTrip, ms); }

    NetSerialLib &lib;
    // Released after the socket is gone (members end in reverse order).
    PortSystem::PortLock lock;
    std::unique_ptr<QTcpSocket> sock;
    NetAddress address;
    // What the address's protocol does with the connection.
    std::unique_ptr<NetPort> port;
    int baud = 9600;
    bool failed = false;
    bool opening = false;
    // Closed while a call waited on it: no longer the port's.
    bool cancelled = false;
    // Calls waiting on it in the event loop.
    int waiting = 0;
    int roundTrip = 0;
    // Why the connection is of no more use, when the server did not just close it.
    QString lostReason;
    PortEvent onEvent;
    // One call waits in the loop at most, however fast bytes come.
    bool eventQueued = false;
};

namespace {
// Sockets may still be inside one of their own signals: let the loop delete them.
void dispose(std::unique_ptr<QTcpSocket> &socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket.release()->deleteLater();
}

SioOpenError problem(SioOpenError::Reason reason, const QString &text = QString())
{
    SioOpenError e;
    e.reason = reason;
    e.systemText = text;
    return e;
}
} // namespace

class NetSerialLib::Waiting {
public:
    explicit Waiting(std::shared_ptr<Conn> c) : m_conn(std::move(c)) { ++m_conn->waiting; }
    ~Waiting()
    {
        // The close that came meanwhile left the socket to the last waiter.
        if (--m_conn->waiting == 0 && m_conn->cancelled)
            dispose(m_conn->sock);
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

private:
    std::shared_ptr<Conn> m_conn;
};

NetSerialLib::NetSerialLib(AddressOf addressOf, QObject *parent) : QObject(parent), m_addressOf(std::move(addressOf)) {}

NetSerialLib::~NetSerialLib()
{
    // No event loop may run after the last owner goes: delete at once.
    for (auto &p : m_ports)
        if (p.second->sock)
            p.second->sock->disconnect();
    for (auto &p : m_probes)
        if (p.second.socket)
            p.second.socket->disconnect();
}

NetAddress NetSerialLib::addressOf(int port) const
{
    return NetAddress::parse(m_addressOf(port));
}

bool NetSerialLib::sio_network(int port) const
{
    return NetAddress::looksLikeNetwork(m_addressOf(port));
}

int NetSerialLib::sio_roundTripMs(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? 0 : it->second->roundTrip;
}

bool NetSerialLib::sio_numbersExchanges(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->port->numbersExchanges();
}

QString NetSerialLib::lostReason(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? QString() : it->second->lostReason;
}

bool NetSerialLib::sio_settingsUnconfirmed(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->port->settingsUnconfirmed();
}

bool NetSerialLib::sio_rateFixed(int port) const
{
    return addressOf(port).rateFixed();
}

std::unique_ptr<QTcpSocket> NetSerialLib::connectTo(const NetAddress &a) const
{
    auto s = std::make_unique<QTcpSocket>();
    s->setReadBufferSize(kReceiveBufferBytes);
    // Requests are a few bytes each: send them at once.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->connectToHost(a.host, a.port);
    return s;
}

NetSerialLib::Conn *NetSerialLib::live(int port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return nullptr;
    Conn *c = it->second.get();
    if (c->failed || c->opening || c->sock->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    return c;
}

bool NetSerialLib::waitUntil(QTcpSocket *socket, const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&] {
        if (done())
            loop.quit();
    };
    connect(socket, &QAbstractSocket::stateChanged, &loop, check);
    connect(socket, &QIODevice::readyRead, &loop, check);
    connect(socket, &QAbstractSocket::errorOccurred, &loop, check);
    QTimer stopPoll;
    if (m_stopped) {
        // A signal does not wake the event loop: its flag is looked at.
        constexpr int kStopPollMs = 100;
        connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (stopped())
                loop.quit();
        });
        stopPoll.start(kStopPollMs);
    }
    timer.start(ms);
    // The window repaints and its timers run; clicks wait until the port is
    // open or has failed, so nothing else starts on it meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done();
}

void NetSerialLib::pump(Conn &c)
{
    if (!c.sock)
        return;
    const QString broken = c.port->take(*c.sock);
    if (broken.isEmpty())
        return;
    c.lostReason = broken;
    c.failed = true;
    c.sock->abort();
}

int NetSerialLib::sio_open(int port)
{
    if (live(port))
        return SioOk;
    m_openErrors.erase(port);
    const NetAddress a = addressOf(port);
    if (!a.isNetwork()) {
        if (NetAddress::looksLikeNetwork(m_addressOf(port))) {
            QString why;
            NetAddress::parse(m_addressOf(port), &why);
            m_openErrors[port] = problem(SioOpenError::Other, why);
        }
        return SioBadPort;
    }
    auto existing = m_ports.find(port);
    if (existing != m_ports.end()) {
        if (existing->second->opening) {
            // Asked again from a timer while the first open still waits.
            m_openErrors[port].reason = SioOpenError::Busy;
            return SioFailed;
        }
        drop(existing);
    }

    auto conn = std::make_shared<Conn>(*this, a);
    // The lock the other program takes for the same server too: a server
    // that serves one client drops the next, which tells nothing of who has
    // the port.
    PortProblem busy;
    if (a.scheme->oneClient && !conn->lock.take(a.toString(), busy)) {
        m_openErrors[port] = busy;
        return SioFailed;
    }
    conn->sock = takeProbe(port);
    if (!conn->sock)
        conn->sock = connectTo(a);
    Conn *c = conn.get();
    c->opening = true;
    const Waiting wait(conn);
    m_ports[port] = std::move(conn);
    listen(port, *c);

    SioOpenError e = connectNow(*c);
    if (e.reason == SioOpenError::None)
        e = startPort(*c);
    if (e.reason != SioOpenError::None) {
        auto it = m_ports.find(port);
        const bool ours = it != m_ports.end() && it->second.get() == c;
        if (ours)
            drop(it);
        // An open made meanwhile from a timer has the port now.
        if (ours || it == m_ports.end())
            m_openErrors[port] = e;
        return SioFailed;
    }
    c->opening = false;
    return SioOk;
}

SioOpenError NetSerialLib::startPort(Conn &c)
{
    c.failed = false;
    const QString refused = c.port->start(c);
    if (c.cancelled || stopped())
        return problem(SioOpenError::Other, QStringLiteral("connection cancelled"));
    if (c.failed)
        return problem(SioOpenError::Other,
                       c.lostReason.isEmpty() ? QStringLiteral("the server closed the connection") : c.lostReason);
    if (!refused.isEmpty())
        return problem(SioOpenError::Other, refused);
    return SioOpenError();
}

std::unique_ptr<QTcpSocket> NetSerialLib::takeProbe(int port)
{
    std::unique_ptr<QTcpSocket> socket;
    auto probe = m_probes.find(port);
    if (probe == m_probes.end())
        return socket;
    if (probe->second.socket->state() != QAbstractSocket::UnconnectedState)
        socket = std::move(probe->second.socket);
    else
        dispose(probe->second.socket);
    m_probes.erase(probe);
    return socket;
}

void NetSerialLib::listen(int port, Conn &c)
{
    QTcpSocket *s = c.sock.get();
    s->disconnect(this);
    Conn *conn = &c;
    connect(s, &QIODevice::readyRead, this, [this, conn, port] {
        pump(*conn);
        notifyLater(port, conn);
    });
    auto lose = [this, conn, port] {
        if (conn->sock && conn->sock->state() != QAbstractSocket::ConnectedState)
            conn->failed = true;
        notifyLater(port, conn);
    };
    connect(s, &QAbstractSocket::disconnected, this, lose);
    connect(s, &QAbstractSocket::errorOccurred, this, lose);
}

SioOpenError NetSerialLib::connectNow(Conn &c)
{
    QTcpSocket *s = c.sock.get();
    // The handshake's time is the network's round trip (a probe's socket
    // that is already connected tells nothing).
    QElapsedTimer handshake;
    handshake.start();
    const bool wasConnected = s->state() == QAbstractSocket::ConnectedState;
    Conn *conn = &c;
    waitUntil(
        s,
        [conn, s] {
            return conn->cancelled || s->state() == QAbstractSocket::ConnectedState ||
                   s->state() == QAbstractSocket::UnconnectedState;
        },
        kConnectTimeoutMs);
    if (!wasConnected)
        c.roundTrip = static_cast<int>(handshake.elapsed());
    if (c.cancelled || stopped())
        return problem(SioOpenError::Other, QStringLiteral("connection cancelled"));
    if (s->state() == QAbstractSocket::ConnectedState)
        return SioOpenError();
    switch (s->error()) {
    case QAbstractSocket::ConnectionRefusedError: return problem(SioOpenError::Refused);
    case QAbstractSocket::HostNotFoundError: return problem(SioOpenError::HostNotFound);
    case QAbstractSocket::SocketTimeoutError: return problem(SioOpenError::TimedOut);
    default:
        if (s->state() != QAbstractSocket::UnconnectedState)
            return problem(SioOpenError::TimedOut);
        return problem(SioOpenError::Other, s->errorString());
    }
}

int NetSerialLib::sio_close(int port)
{
    auto probe = m_probes.find(port);
    if (probe != m_probes.end()) {
        dispose(probe->second.socket);
        m_probes.erase(probe);
    }
    auto it = m_ports.find(port);
    if (it != m_ports.end())
        drop(it);
    return SioOk;
}

void NetSerialLib::drop(std::map<int, std::shared_ptr<Conn>>::iterator it)
{
    Conn &c = *it->second;
    if (c.waiting > 0) {
        // A call (the open, a setting) still waits in its loop on the
        // connection: the abort wakes it, it sees the port closed and lets
        // the socket go. The port is free for another open at once.
        c.cancelled = true;
        c.sock->disconnect(this);
        c.sock->abort();
        c.lock.release();
    } else {
        dispose(c.sock);
    }
    m_ports.erase(it);
}

int NetSerialLib::sio_ioctl(int port, int baudCode, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    const qint32 baud = CodeToBaud(baudCode);
    if (baud <= 0)
        return SioBadParm;
    LineMode m;
    if (!LineMode::decode(mode, m))
        return SioBadParm;
    if (c->waiting > 0) {
        // Asked from a timer while a setting still waits for the server's
        // answer: a second would take the first one's answers for its own.
        m_openErrors[port] = problem(SioOpenError::Busy);
        return SioFailed;
    }
    const Waiting wait(m_ports[port]);
    c->baud = baud;
    QString why;
    const int set = c->port->setLine(*c, baud, m, why);
    if (c->cancelled)
        return SioBadPort; // closed meanwhile
    if (set != SioOk) {
        if (why.isEmpty())
            why = c->lostReason;
        if (!why.isEmpty())
            m_openErrors[port] = problem(SioOpenError::Other, why);
        return SioFailed;
    }
    return c->failed ? SioFailed : SioOk;
}

int NetSerialLib::sio_flowctrl(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    c->port->setFlow(*c, mode);
    return SioOk;
}

int NetSerialLib::sio_DTR(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    c->port->setDtr(*c, mode != 0);
    return SioOk;
}

int NetSerialLib::sio_RTS(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    c->port->setRts(*c, mode != 0);
    return SioOk;
}

int NetSerialLib::sio_getbaud(int port)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    const int said = c->port->rate();
    return said > 0 ? said : c->baud;
}

int NetSerialLib::sio_read(int port, char *buf, int len)
{
    Conn *c = live(port);
    if (!c || len <= 0)
        return 0;
    pump(*c);
    const int n = c->port->read(*c->sock, buf, len);
    if (n > 0)
        pump(*c); // bytes held back while the buffer was full
    return n;
}

int NetSerialLib::sio_write(int port, const char *buf, int len)
{
    Conn *c = live(port);
    if (!c || len <= 0)
        return 0;
    if (c->port->write(*c->sock, buf, len) < 0)
        return SioFailed;
    // Hands the bytes to the system now without waiting for the network.
    c->sock->flush();
    return len;
}

// A write to a socket is queued at once and never waits, so there is no
// write timeout to keep.
int NetSerialLib::sio_GetWriteTimeouts(int port, int &totalMs)
{
    if (m_ports.find(port) == m_ports.end())
        return SioBadPort;
    totalMs = kWriteTimeoutMs;
    return SioOk;
}

int NetSerialLib::sio_SetWriteTimeouts(int port, int /*totalMs*/)
{
    return m_ports.find(port) == m_ports.end() ? SioBadPort : SioOk;
}

SioOpenError NetSerialLib::sio_openError(int port) const
{
    const auto it = m_openErrors.find(port);
    return it == m_openErrors.end() ? SioOpenError() : it->second;
}

bool NetSerialLib::sio_lost(int port) const
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second->opening)
        return false;
    return it->second->failed || it->second->sock->state() != QAbstractSocket::ConnectedState;
}

bool NetSerialLib::sio_present(int port)
{
    const auto open = m_ports.find(port);
    if (open != m_ports.end() && !open->second->failed && !open->second->opening &&
        open->second->sock->state() == QAbstractSocket::ConnectedState)
        return true;
    const NetAddress a = addressOf(port);
    if (!a.isNetwork())
        return false;
    auto it = m_probes.find(port);
    if (it != m_probes.end()) {
        const QAbstractSocket::SocketState state = it->second.socket->state();
        if (state == QAbstractSocket::ConnectedState)
            return true;
        if (state != QAbstractSocket::UnconnectedState && it->second.age.elapsed() < kConnectTimeoutMs)
            return false;
        dispose(it->second.socket);
        m_probes.erase(it);
    }
    Probe &p = m_probes[port];
    p.socket = connectTo(a);
    p.age.start();
    // A probe that no open takes over must not hold the server's port.
    QTcpSocket *raw = p.socket.get();
    QTimer::singleShot(kConnectTimeoutMs + kProbeKeepMs, this, [this, port, raw] {
        auto found = m_probes.find(port);
        if (found != m_probes.end() && found->second.socket.get() == raw) {
            dispose(found->second.socket);
            m_probes.erase(found);
        }
    });
    return false;
}

bool NetSerialLib::sio_notify(int port, PortEvent onEvent)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return false;
    it->second->onEvent = std::move(onEvent);
    return true;
}

void NetSerialLib::notifyLater(int port, Conn *c)
{
    if (!c->onEvent || c->eventQueued)
        return;
    c->eventQueued = true;
    // Bytes may come while an open or a setting waits in its own loop: the
    // listener hears of them once that call has returned.
    QMetaObject::invokeMethod(
        this,
        [this, port, c] {
            const auto it = m_ports.find(port);
            if (it == m_ports.end() || it->second.get() != c)
                return;
            c->eventQueued = false;
            if (c->opening || !c->onEvent)
                return;
            // A copy: the listener may close the port, which drops the original.
            const PortEvent onEvent = c->onEvent;
            onEvent();
        },
        Qt::QueuedConnection);
}

bool NetSerialLib::waitForData(int port, int ms)
{
    Conn *c = live(port);
    if (!c || c->waiting > 0)
        return false;
    const Waiting wait(m_ports[port]);
    QTcpSocket *s = c->sock.get();
    return waitUntil(s, [c, s] { return c->ended() || c->port->hasData(*s); }, ms) && !c->ended();
}
