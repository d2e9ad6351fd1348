#include "ModbusServer.h"

#include "FrameCodec.h"

#include <algorithm>

namespace Bridge {

namespace {

// Transaction, protocol and length (two bytes each), then the unit.
constexpr int kMbapHeader = 7;
// The longest PDU Modbus has.
constexpr int kMaxPdu = 253;
// Answers a client has not read yet, beyond which it is taken for gone.
constexpr int kMaxUnread = 4096;
// Requests a client may have waiting; it is read no further until they go.
constexpr size_t kMaxWaiting = 8;

} // namespace

ModbusServer::~ModbusServer()
{
    for (Client &c : m_clients)
        Sockets::close(c.socket);
    Sockets::close(m_listener);
}

bool ModbusServer::listen(const QString &host, int port, QString &why)
{
    m_listener = Sockets::listenTcp(host, port, why);
    if (m_listener == Sockets::kNone)
        return false;
    m_port = Sockets::localPort(m_listener);
    return true;
}

void ModbusServer::watch(std::vector<Sockets::Watched> &watched) const
{
    if (m_listener != Sockets::kNone)
        watched.push_back({m_listener, false, false});
    for (const Client &c : m_clients)
        if (!c.closing)
            watched.push_back({c.socket, !c.out.isEmpty(), false});
}

ModbusServer::Client *ModbusServer::find(int id)
{
    for (Client &c : m_clients)
        if (c.id == id)
            return &c;
    return nullptr;
}

void ModbusServer::drop(Client &client, const QString &why)
{
    if (!why.isEmpty())
        m_news << QStringLiteral("--serve: client %1: %2").arg(client.peer, why);
    client.closing = true;
}

qint64 ModbusServer::idleDueMs() const
{
    qint64 due = -1;
    for (const Client &c : m_clients)
        if (!c.closing && !c.busy && c.requests.empty())
            due = due < 0 ? c.lastMs + kIdleMs : qMin(due, c.lastMs + kIdleMs);
    return due;
}

void ModbusServer::serviceReady(const std::vector<Sockets::Watched> &watched, qint64 nowMs)
{
    auto ready = [&](Sockets::Handle s) {
        for (const Sockets::Watched &w : watched)
            if (w.socket == s)
                return w.ready;
        return false;
    };
    if (m_listener != Sockets::kNone && ready(m_listener)) {
        QString peer;
        for (Sockets::Handle s; (s = Sockets::accept(m_listener, peer)) != Sockets::kNone;) {
            const auto open =
                std::count_if(m_clients.begin(), m_clients.end(), [](const Client &c) { return !c.closing; });
            if (open >= kMaxClients) {
                m_news << QStringLiteral("--serve: client %1 refused: %2 clients are served already")
                              .arg(peer)
                              .arg(kMaxClients);
                Sockets::close(s);
                continue;
            }
            Client c;
            c.id = m_nextId++;
            c.socket = s;
            c.peer = peer;
            c.lastMs = nowMs;
            m_clients.push_back(c);
        }
    }
    for (Client &c : m_clients) {
        if (c.closing)
            continue;
        if (ready(c.socket)) {
            flush(c);
            // A client with requests enough waiting is read later: its
            // bytes wait in the system's buffer, not in ours.
            while (!c.closing && c.requests.size() < kMaxWaiting) {
                char buffer[512];
                const long long n = Sockets::receive(c.socket, buffer, sizeof buffer);
                if (n == 0 || n == -2) {
                    drop(c, QString());
                    break;
                }
                if (n < 0)
                    break;
                c.in.append(buffer, int(n));
                c.lastMs = nowMs;
                parse(c);
            }
        }
        if (!c.closing && !c.busy && c.requests.empty() && nowMs - c.lastMs >= kIdleMs)
            drop(c, QStringLiteral("closed after %1 s without a request").arg(kIdleMs / 1000));
    }
    // A client whose own request is on the line is closed once it is answered.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->closing && !it->busy) {
            Sockets::close(it->socket);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void ModbusServer::parse(Client &c)
{
    while (c.in.size() >= kMbapHeader && c.requests.size() < kMaxWaiting) {
        const quint16 protocol = ReadWord(c.in, 2);
        const quint16 length = ReadWord(c.in, 4);
        // What is not Modbus TCP ends this client, and only it.
        if (protocol != 0 || length < 2 || length > kMaxPdu + 1) {
            drop(c, QStringLiteral("closed: not Modbus TCP (protocol %1, length %2)").arg(protocol).arg(length));
            c.in.clear();
            return;
        }
        if (c.in.size() < 6 + length)
            return;
        ServedRequest r;
        r.client = c.id;
        r.transaction = ReadWord(c.in, 0);
        r.unit = quint8(c.in[6]);
        r.pdu = c.in.mid(kMbapHeader, length - 1);
        r.peer = c.peer;
        c.in.remove(0, 6 + length);
        c.requests.push_back(r);
    }
}

bool ModbusServer::takeRequest(ServedRequest &request)
{
    for (size_t k = 0; k < m_clients.size(); ++k) {
        Client &c = m_clients[(m_turn + k) % m_clients.size()];
        if (c.closing || c.busy || c.requests.empty())
            continue;
        request = c.requests.front();
        c.requests.pop_front();
        c.busy = true;
        m_turn = (m_turn + k + 1) % m_clients.size();
        return true;
    }
    return false;
}

void ModbusServer::answer(const ServedRequest &request, const QByteArray &pdu)
{
    Client *c = find(request.client);
    if (!c)
        return;
    c->busy = false;
    if (c->closing)
        return;
    QByteArray adu;
    AppendWord(adu, request.transaction);
    AppendWord(adu, 0); // Modbus
    AppendWord(adu, quint16(pdu.size() + 1));
    adu.append(char(request.unit));
    adu.append(pdu);
    c->out.append(adu);
    flush(*c);
    parse(*c);
}

void ModbusServer::exception(const ServedRequest &request, quint8 code)
{
    const char function = request.pdu.isEmpty() ? 0 : request.pdu[0];
    answer(request, QByteArray(1, char(quint8(function) | 0x80)).append(char(code)));
}

void ModbusServer::flush(Client &c)
{
    while (!c.out.isEmpty()) {
        const long long n = Sockets::send(c.socket, c.out.constData(), c.out.size());
        if (n == -2) {
            drop(c, QString());
            return;
        }
        if (n < 0)
            break;
        c.out.remove(0, int(n));
    }
    // A client that reads nothing it asked for is half gone: it holds no more.
    if (c.out.size() > kMaxUnread)
        drop(c, QStringLiteral("closed: it reads none of its answers"));
}

QStringList ModbusServer::takeNews()
{
    QStringList out;
    out.swap(m_news);
    return out;
}

} // namespace Bridge
