#include "Sockets.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Sockets {

namespace {

// The self-pipe that wake() writes to; made once, before any signal comes.
int g_wake[2] = {-1, -1};

void makeWakePipe()
{
    if (g_wake[0] >= 0)
        return;
    if (::pipe(g_wake) != 0) {
        g_wake[0] = g_wake[1] = -1;
        return;
    }
    for (const int fd : g_wake) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

struct WakePipe {
    WakePipe() { makeWakePipe(); }
} g_makeAtStart;

bool nonBlocking(int fd)
{
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

QString peerText(const sockaddr_storage &a)
{
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(port);
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(host)).arg(ntohs(v6->sin6_port));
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
    if (const int rc = ::getaddrinfo(node.constData(), service.constData(), &hints, &found); rc != 0) {
        why = QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return kNone;
    }
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0 || !nonBlocking(fd)) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0 && why.isEmpty())
        why = QStringLiteral("no address to listen on");
    return fd < 0 ? kNone : fd;
}

int localPort(Handle listener)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(int(listener), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
}

Handle accept(Handle listener, QString &peer)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int fd = ::accept(int(listener), reinterpret_cast<sockaddr *>(&a), &len);
    if (fd < 0)
        return kNone;
    if (!nonBlocking(fd)) {
        ::close(fd);
        return kNone;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    peer = peerText(a);
    return fd;
}

long long receive(Handle s, char *buffer, long long size)
{
    const ssize_t n = ::recv(int(s), buffer, size_t(size), 0);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

long long send(Handle s, const char *data, long long size)
{
    const ssize_t n = ::send(int(s), data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

void close(Handle s)
{
    if (s != kNone)
        ::close(int(s));
}

void waitFor(std::vector<Watched> &watched, long long ms)
{
    std::vector<pollfd> fds;
    fds.reserve(watched.size() + 1);
    for (const Watched &w : watched)
        fds.push_back({int(w.socket), short(POLLIN | (w.write ? POLLOUT : 0)), 0});
    fds.push_back({g_wake[0], POLLIN, 0});
    const int timeout = ms < 0 ? -1 : int(qMin<long long>(ms, 24LL * 3600 * 1000));
    const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
    for (size_t i = 0; i < watched.size(); ++i)
        watched[i].ready = n > 0 && fds[i].revents != 0;
    if (n > 0 && fds.back().revents) {
        char drop[64];
        while (::read(g_wake[0], drop, sizeof drop) > 0) {
        }
    }
}

void wake()
{
    if (g_wake[1] >= 0) {
        const char one = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &one, 1);
    }
}

} // namespace Sockets
