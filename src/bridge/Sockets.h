#pragma once
// The few socket calls the gateway makes, and its one way to sleep: until a
// socket is ready, a stop wakes it, or the time is up. One file per system
// (Sockets_unix.cpp, Sockets_windows.cpp; CMake picks the file). Every
// socket is non-blocking: a client that stops reading or sending (a
// half-open connection) never holds the line.

#include <QString>

#include <vector>

namespace Sockets {

using Handle = long long;
constexpr Handle kNone = -1;

// A listening socket on host:port (host an address or name; port 0 picks a
// free one); kNone with why when it cannot be had.
Handle listenTcp(const QString &host, int port, QString &why);
// The port a listening socket has.
int localPort(Handle listener);
// A waiting connection, or kNone when there is none; peer as "address:port".
Handle accept(Handle listener, QString &peer);
// Bytes read: > 0; 0 when the peer closed; -1 when nothing is there yet;
// -2 when the connection failed.
long long receive(Handle s, char *buffer, long long size);
// Bytes written, -1 when the socket takes none now, -2 when it failed.
long long send(Handle s, const char *data, long long size);
void close(Handle s);

struct Watched {
    Handle socket = kNone;
    bool write = false; // ready to write too, not only to read
    bool ready = false; // set by waitFor
};
// Sleeps until one of watched is ready, wake() is called or ms have passed
// (ms < 0: no end but those).
void waitFor(std::vector<Watched> &watched, long long ms);
// Ends the current or next waitFor at once; safe in a signal handler.
void wake();

} // namespace Sockets
