#include "NetSerialLib.h"

#include "BaudTable.h"
#include "PortSystem.h"

#include <QEventLoop>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

struct NetSerialLib::Conn {
    // Released after the socket is gone (members end in reverse order).
    PortSystem::PortLock lock;
    std::unique_ptr<QTcpSocket> socket;
    NetAddress address;
    Rfc2217Codec telnet;
    ModbusTcpFraming mbap;
    // rfc2217: line bytes taken out of the Telnet stream; modbus-tcp: the
    // gateway's answers as RTU frames
    QByteArray data;
    int baud = 9600;
    bool failed = false;
    bool opening = false;
    bool cancelled = false;
    int roundTripMs = 0;
    // The server took the settings without acknowledging them.
    bool settingsUnconfirmed = false;
    // Why the connection is of no more use, when the server did not just close it.
    QString lostReason;
    PortEvent onEvent;
    // One call waits in the loop at most, however fast bytes come.
    bool eventQueued = false;
};

namespace {
// Servers that left line settings, or COM Port Control itself, unanswered,
// by address: each is waited for once a run.
QSet<QString> &silentAboutSettings()
{
    static QSet<QString> servers;
    return servers;
}
QSet<QString> &silentAboutComPort()
{
    static QSet<QString> servers;
    return servers;
}

// Sockets may still be inside one of their own signals: let the loop delete them.
void dispose(std::unique_ptr<QTcpSocket> &socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket.release()->deleteLater();
}
// A line setting as the server's answer gives it: "19200", "even", "8".
QString settingText(quint8 cmd, qint64 value)
{
    if (cmd == Rfc2217Codec::SetParity) {
        static const char *const names[] = {"unknown", "none", "odd", "even", "mark", "space"};
        return value >= 0 && value <= 5 ? QLatin1String(names[value]) : QString::number(value);
    }
    return QString::number(value);
}
} // namespace

NetSerialLib::NetSerialLib(AddressOf addressOf, QObject *parent) : QObject(parent), m_addressOf(std::move(addressOf)) {}

NetSerialLib::~NetSerialLib()
{
    // No event loop may run after the last owner goes: delete at once.
    for (auto &p : m_ports)
        if (p.second->socket)
            p.second->socket->disconnect();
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
    return it == m_ports.end() ? 0 : it->second->roundTripMs;
}

bool NetSerialLib::sio_numbersExchanges(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->address.kind == NetAddress::ModbusTcp;
}

QString NetSerialLib::lostReason(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? QString() : it->second->lostReason;
}

bool NetSerialLib::sio_settingsUnconfirmed(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->settingsUnconfirmed;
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
    if (c->failed || c->opening || c->socket->state() != QAbstractSocket::ConnectedState)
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
    if (c.address.kind == NetAddress::Raw || !c.socket)
        return;
    char chunk[4096];
    if (c.address.kind == NetAddress::ModbusTcp) {
        // An answer is at most a header and a PDU longer than its frame:
        // the decoded bytes stay bounded as the Telnet ones do.
        while (c.socket->bytesAvailable() > 0 && c.data.size() < kReceiveBufferBytes) {
            const qint64 n = c.socket->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            c.data += c.mbap.feed(QByteArray(chunk, static_cast<int>(n)));
        }
        if (c.mbap.broken()) {
            c.lostReason = c.mbap.brokenReason();
            c.failed = true;
            c.socket->abort();
        }
        return;
    }
    // Each byte from the server gives at most one line byte: reading no more
    // than there is room for keeps the decoded bytes bounded too.
    while (c.socket->bytesAvailable() > 0 && c.data.size() < kReceiveBufferBytes) {
        const qint64 room = qMin<qint64>(sizeof chunk, kReceiveBufferBytes - c.data.size());
        const qint64 n = c.socket->read(chunk, room);
        if (n <= 0)
            break;
        c.telnet.feed(chunk, static_cast<int>(n), c.data);
    }
    if (c.telnet.protocolError()) {
        // Endless negotiation or a subnegotiation that never ends: the
        // server is not speaking Telnet, and its bytes are not the line's.
        c.lostReason = QStringLiteral("protocol error from the server");
        c.failed = true;
        c.socket->abort();
        return;
    }
    const QByteArray replies = c.telnet.takeReplies();
    if (!replies.isEmpty() && c.socket->state() == QAbstractSocket::ConnectedState) {
        c.socket->write(replies);
        c.socket->flush();
    }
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
            SioOpenError e;
            e.reason = SioOpenError::Other;
            e.systemText = why;
            m_openErrors[port] = e;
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
        dispose(existing->second->socket);
        m_ports.erase(existing);
    }

    auto conn = std::make_unique<Conn>();
    conn->address = a;
    conn->mbap = ModbusTcpFraming(a.unit);
    // The lock the other program takes for the same server too: a server
    // serves one client and drops the next, which tells nothing of who has
    // the port. A gateway serves its clients in turn and needs none.
    PortProblem busy;
    if (a.kind != NetAddress::ModbusTcp && !conn->lock.take(a.toString(), busy)) {
        m_openErrors[port] = busy;
        return SioFailed;
    }
    auto probe = m_probes.find(port);
    if (probe != m_probes.end()) {
        if (probe->second.socket->state() != QAbstractSocket::UnconnectedState)
            conn->socket = std::move(probe->second.socket);
        else
            dispose(probe->second.socket);
        m_probes.erase(probe);
    }
    if (!conn->socket)
        conn->socket = connectTo(a);

    Conn *c = conn.get();
    QTcpSocket *s = c->socket.get();
    s->disconnect(this);
    c->opening = true;
    m_ports[port] = std::move(conn);
    connect(s, &QIODevice::readyRead, this, [this, c, port] {
        pump(*c);
        notifyLater(port, c);
    });
    auto lose = [this, c, port] {
        if (c->socket && c->socket->state() != QAbstractSocket::ConnectedState)
            c->failed = true;
        notifyLater(port, c);
    };
    connect(s, &QAbstractSocket::disconnected, this, lose);
    connect(s, &QAbstractSocket::errorOccurred, this, lose);

    auto fail = [&](SioOpenError::Reason reason, const QString &text = QString()) {
        SioOpenError e;
        e.reason = reason;
        e.systemText = text;
        m_openErrors[port] = e;
        auto it = m_ports.find(port);
        if (it != m_ports.end() && it->second.get() == c) {
            dispose(it->second->socket);
            m_ports.erase(it);
        }
        return SioFailed;
    };

    // The handshake's time is the network's round trip (a probe's socket
    // that is already connected tells nothing).
    QElapsedTimer handshake;
    handshake.start();
    const bool wasConnected = s->state() == QAbstractSocket::ConnectedState;
    waitUntil(s, [c, s] {
        return c->cancelled || s->state() == QAbstractSocket::ConnectedState ||
               s->state() == QAbstractSocket::UnconnectedState;
    }, kConnectTimeoutMs);
    if (!wasConnected)
        c->roundTripMs = static_cast<int>(handshake.elapsed());
    if (c->cancelled || stopped())
        return fail(SioOpenError::Other, QStringLiteral("connection cancelled"));
    if (s->state() != QAbstractSocket::ConnectedState) {
        switch (s->error()) {
        case QAbstractSocket::ConnectionRefusedError: return fail(SioOpenError::Refused);
        case QAbstractSocket::HostNotFoundError: return fail(SioOpenError::HostNotFound);
        case QAbstractSocket::SocketTimeoutError: return fail(SioOpenError::TimedOut);
        default:
            if (s->state() != QAbstractSocket::UnconnectedState)
                return fail(SioOpenError::TimedOut);
            return fail(SioOpenError::Other, s->errorString());
        }
    }
    c->failed = false;

    if (a.kind == NetAddress::Rfc2217) {
        const bool greeted = c->telnet.comPort() != Rfc2217Codec::ComPort::Unknown;
        QElapsedTimer answer;
        answer.start();
        s->write(c->telnet.greeting());
        s->flush();
        pump(*c); // the server may have greeted first
        // A server known to keep quiet about it is not waited for again.
        const QString server = a.toString();
        if (!silentAboutComPort().contains(server)) {
            waitUntil(s, [c] { return c->cancelled || c->failed || c->telnet.comPort() != Rfc2217Codec::ComPort::Unknown; },
                      kSettingWaitMs);
            if (!c->cancelled && !c->failed && c->telnet.comPort() == Rfc2217Codec::ComPort::Unknown)
                silentAboutComPort().insert(server);
        }
        // The first answer crossed whatever lies between us and the server
        // (a gateway that holds bytes, not only the TCP handshake).
        if (!greeted && c->telnet.comPort() != Rfc2217Codec::ComPort::Unknown)
            c->roundTripMs = qMax(c->roundTripMs, static_cast<int>(answer.elapsed()));
        if (c->cancelled || stopped())
            return fail(SioOpenError::Other, QStringLiteral("connection cancelled"));
        if (c->failed)
            return fail(SioOpenError::Other, c->lostReason.isEmpty() ? QStringLiteral("the server closed the connection") : c->lostReason);
        if (c->telnet.comPort() == Rfc2217Codec::ComPort::Refused)
            return fail(SioOpenError::Other, QStringLiteral("the server refuses RFC 2217 COM port control"));
        // A server that says nothing about it may still act on the settings.
    }
    c->opening = false;
    return SioOk;
}

int NetSerialLib::sio_close(int port)
{
    auto probe = m_probes.find(port);
    if (probe != m_probes.end()) {
        dispose(probe->second.socket);
        m_probes.erase(probe);
    }
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioOk;
    if (it->second->opening) {
        // The open still waits in its loop; it sees this and cleans up.
        it->second->cancelled = true;
        it->second->socket->abort();
        return SioOk;
    }
    dispose(it->second->socket);
    m_ports.erase(it);
    return SioOk;
}

void NetSerialLib::sendSetting(Conn &c, quint8 cmd, quint32 value, int size)
{
    c.telnet.forgetAck(cmd);
    c.socket->write(Rfc2217Codec::command(cmd, value, size));
    c.socket->flush();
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
    // RFC 2217 numbers the parities from 1 in LineMode's order.
    const quint8 parity = static_cast<quint8>(static_cast<int>(m.parity) + 1);
    c->baud = baud;
    if (c->address.kind != NetAddress::Rfc2217)
        return SioOk;

    const quint32 dataSize = static_cast<quint32>(m.dataBits);
    const quint32 stopSize = static_cast<quint32>(m.stopBits);
    struct Setting {
        quint8 cmd;
        quint32 value;
        const char *name;
    };
    const Setting settings[] = {{Rfc2217Codec::SetBaud, static_cast<quint32>(baud), "rate"},
                                {Rfc2217Codec::SetDataSize, dataSize, "data size"},
                                {Rfc2217Codec::SetParity, parity, "parity"},
                                {Rfc2217Codec::SetStopSize, stopSize, "stop bits"}};
    for (const Setting &set : settings)
        sendSetting(*c, set.cmd, set.value, set.cmd == Rfc2217Codec::SetBaud ? 4 : 1);
    const QString server = c->address.toString();
    c->settingsUnconfirmed = silentAboutSettings().contains(server);
    if (!c->settingsUnconfirmed) {
        // The probe that follows must go out at the new rate: wait for the
        // server to say what it has set.
        const bool acked = waitUntil(c->socket.get(), [c, &settings] {
            if (c->failed)
                return true;
            for (const Setting &set : settings)
                if (c->telnet.acked(set.cmd) < 0)
                    return false;
            return true;
        }, kSettingWaitMs + c->roundTripMs);
        if (c->failed) {
            if (!c->lostReason.isEmpty()) {
                SioOpenError e;
                e.reason = SioOpenError::Other;
                e.systemText = c->lostReason;
                m_openErrors[port] = e;
            }
            return SioFailed;
        }
        if (!acked) {
            silentAboutSettings().insert(server);
            c->settingsUnconfirmed = true;
        } else {
            // A server answers with what it actually set: anything else than
            // what was asked is a line that would carry the wrong frames.
            for (const Setting &set : settings) {
                const qint64 got = c->telnet.acked(set.cmd);
                if (got == set.value)
                    continue;
                SioOpenError e;
                e.reason = SioOpenError::Other;
                e.systemText = QStringLiteral("the server did not take %1 %2: it set %3")
                                   .arg(QLatin1String(set.name), settingText(set.cmd, set.value), settingText(set.cmd, got));
                m_openErrors[port] = e;
                return SioFailed;
            }
        }
    }
    return c->failed ? SioFailed : SioOk;
}

int NetSerialLib::sio_flowctrl(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    if (c->address.kind == NetAddress::Rfc2217) {
        const quint8 v = (mode & SioCode::FlowHardware) ? Rfc2217Codec::ControlHardware
                         : (mode & SioCode::FlowSoftware) ? Rfc2217Codec::ControlXonXoff
                                       : Rfc2217Codec::ControlNoFlow;
        sendSetting(*c, Rfc2217Codec::SetControl, v, 1);
    }
    return SioOk;
}

// A server in front of a device without modem lines (a pseudo-terminal) does
// not answer DTR and RTS requests: they are sent and not waited for.
int NetSerialLib::sio_DTR(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    if (c->address.kind == NetAddress::Rfc2217)
        sendSetting(*c, Rfc2217Codec::SetControl, mode ? Rfc2217Codec::ControlDtrOn : Rfc2217Codec::ControlDtrOff, 1);
    return SioOk;
}

int NetSerialLib::sio_RTS(int port, int mode)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    if (c->address.kind == NetAddress::Rfc2217)
        sendSetting(*c, Rfc2217Codec::SetControl, mode ? Rfc2217Codec::ControlRtsOn : Rfc2217Codec::ControlRtsOff, 1);
    return SioOk;
}

int NetSerialLib::sio_getbaud(int port)
{
    Conn *c = live(port);
    if (!c)
        return SioBadPort;
    const qint64 acked = c->telnet.acked(Rfc2217Codec::SetBaud);
    return acked > 0 ? static_cast<int>(acked) : c->baud;
}

int NetSerialLib::sio_read(int port, char *buf, int len)
{
    Conn *c = live(port);
    if (!c || len <= 0)
        return 0;
    if (c->address.kind == NetAddress::Raw) {
        const qint64 n = c->socket->read(buf, len);
        return n > 0 ? static_cast<int>(n) : 0;
    }
    pump(*c);
    const int n = qMin(len, static_cast<int>(c->data.size()));
    if (n > 0) {
        std::copy(c->data.constData(), c->data.constData() + n, buf);
        c->data.remove(0, n);
        pump(*c); // bytes held back while the buffer was full
    }
    return n;
}

int NetSerialLib::sio_write(int port, const char *buf, int len)
{
    Conn *c = live(port);
    if (!c || len <= 0)
        return 0;
    qint64 n = 0;
    switch (c->address.kind) {
    case NetAddress::Rfc2217: n = c->socket->write(Rfc2217Codec::escape(buf, len)); break;
    case NetAddress::ModbusTcp: {
        // A frame the module would not take is not sent, as a line would
        // carry it to no effect.
        const QByteArray adu = c->mbap.request(QByteArray(buf, len));
        n = adu.isEmpty() ? 0 : c->socket->write(adu);
        break;
    }
    default: n = c->socket->write(buf, len); break;
    }
    if (n < 0)
        return SioFailed;
    // Hands the bytes to the system now without waiting for the network.
    c->socket->flush();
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
    return it->second->failed || it->second->socket->state() != QAbstractSocket::ConnectedState;
}

bool NetSerialLib::sio_present(int port)
{
    const auto open = m_ports.find(port);
    if (open != m_ports.end() && !open->second->failed && !open->second->opening &&
        open->second->socket->state() == QAbstractSocket::ConnectedState)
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
    if (!c)
        return false;
    QTcpSocket *s = c->socket.get();
    return waitUntil(s, [c, s] {
        return c->failed || !c->data.isEmpty() || (s->bytesAvailable() > 0 && c->address.kind == NetAddress::Raw);
    },
                     ms) &&
           !c->failed;
}
