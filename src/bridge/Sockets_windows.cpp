#include "Sockets.h"

#include <QByteArray>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Sockets {

namespace {

// WSAPoll cannot wait on an event: a wake is a flag its short slices look at.
std::atomic<bool> g_woken{false};
constexpr long long kSliceMs = 100;

struct WinsockLibrary {
    WinsockLibrary()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockLibrary() { WSACleanup(); }
} g_library;

QString peerText(const sockaddr_storage &a)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(ntohs(v4->sin_port));
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(host)).arg(ntohs(v6->sin6_port));
}

bool nonBlocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

} // namespace

Handle listenTcp(const QString &host, int port, QString &why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray node = host.toUtf8(), service = QByteArray::number(port);
    if (getaddrinfo(node.constData(), service.constData(), &hints, &found) != 0) {
        why = QStringLiteral("%1: no such address").arg(host);
        return kNone;
    }
    SOCKET s = INVALID_SOCKET;
    for (addrinfo *a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        if (bind(s, a->ai_addr, int(a->ai_addrlen)) != 0 || listen(s, 8) != 0 || !nonBlocking(s)) {
            why = QStringLiteral("cannot listen there (error %1)").arg(WSAGetLastError());
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET && why.isEmpty())
        why = QStringLiteral("no address to listen on");
    return s == INVALID_SOCKET ? kNone : Handle(s);
}

int localPort(Handle listener)
{
    sockaddr_storage a{};
    int len = sizeof a;
    if (getsockname(SOCKET(listener), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
}

Handle accept(Handle listener, QString &peer)
{
    sockaddr_storage a{};
    int len = sizeof a;
    const SOCKET s = ::accept(SOCKET(listener), reinterpret_cast<sockaddr *>(&a), &len);
    if (s == INVALID_SOCKET)
        return kNone;
    if (!nonBlocking(s)) {
        closesocket(s);
        return kNone;
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    peer = peerText(a);
    return Handle(s);
}

long long receive(Handle s, char *buffer, long long size)
{
    const int n = recv(SOCKET(s), buffer, int(size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

long long send(Handle s, const char *data, long long size)
{
    const int n = ::send(SOCKET(s), data, int(size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

void close(Handle s)
{
    if (s != kNone)
        closesocket(SOCKET(s));
}

void waitFor(std::vector<Watched> &watched, long long ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 24LL * 3600 * 1000 : ms);
    for (;;) {
        if (g_woken.exchange(false))
            return;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        const long long slice = qMax<long long>(0, qMin(left, kSliceMs));
        bool any = false;
        if (!watched.empty()) {
            std::vector<WSAPOLLFD> fds;
            for (const Watched &w : watched)
                fds.push_back({SOCKET(w.socket), short(POLLRDNORM | (w.write ? POLLWRNORM : 0)), 0});
            const int n = WSAPoll(fds.data(), ULONG(fds.size()), int(slice));
            for (size_t i = 0; i < watched.size(); ++i)
                any = (watched[i].ready = n > 0 && fds[i].revents != 0) || any;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
        if (any || left <= 0)
            return;
    }
}

void wake()
{
    g_woken = true;
}

} // namespace Sockets
