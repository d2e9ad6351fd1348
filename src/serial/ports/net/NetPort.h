#pragma once
// What one network port does with its connection, by the protocol its
// address's scheme speaks: the bytes it takes from the server and sends for
// a frame, what it negotiates once connected, the line settings and modem
// lines it carries. NetSerialLib keeps the connection (the socket, the open,
// its waits, losing it) and calls a port through this interface alone.

#include "SerialLib.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;
struct LineMode;
struct NetAddress;

// The connection a port speaks over, as NetSerialLib lends it.
class NetConnection {
public:
    virtual QTcpSocket &socket() = 0;
    // Hands bytes to the system at once.
    virtual void send(const QByteArray &bytes) = 0;
    // Takes in what the socket holds (the port's take()); a broken stream
    // fails the connection.
    virtual void pump() = 0;
    // Runs the event loop until done(), the connection failing, the open
    // being cancelled or ms passing; true when done() ended it.
    virtual bool wait(const std::function<bool()> &done, int ms) = 0;
    // Failed or cancelled: nothing more will come.
    virtual bool ended() const = 0;
    virtual int roundTripMs() const = 0;
    // A round trip seen after the connect (the first answer of the server).
    virtual void seeRoundTrip(int ms) = 0;

protected:
    ~NetConnection() = default;
};

class NetPort {
public:
    // The port for an address's protocol.
    static std::unique_ptr<NetPort> make(const NetAddress &address);
    virtual ~NetPort() = default;

    // After the connect: what must be agreed before the line is of use. An
    // error text fails the open; the connection's own failure is the
    // caller's to tell.
    virtual QString start(NetConnection &) { return QString(); }

    // Takes what the socket holds into what read() gives. An error text when
    // the server's bytes are not this protocol's: the connection is then of
    // no more use.
    virtual QString take(QTcpSocket &socket) = 0;
    // Line bytes that read() would give now.
    virtual bool hasData(const QTcpSocket &socket) const = 0;
    virtual int read(QTcpSocket &socket, char *buf, int len) = 0;
    // Sends a frame of the line; what the socket took, 0 for a frame not sent.
    virtual qint64 write(QTcpSocket &socket, const char *buf, int len) = 0;

    // Line settings and modem lines. A port whose line is the server's own,
    // or no serial line at all, takes them to no effect.
    // setLine: SioOk or a failure, why saying what the server did.
    virtual int setLine(NetConnection &, int /*baud*/, const LineMode &, QString & /*why*/) { return SioOk; }
    virtual void setFlow(NetConnection &, int /*sioFlowMode*/) {}
    virtual void setDtr(NetConnection &, bool /*on*/) {}
    virtual void setRts(NetConnection &, bool /*on*/) {}
    // The rate the server says it set; 0 for none said.
    virtual int rate() const { return 0; }
    // The server took the settings without acknowledging them.
    virtual bool settingsUnconfirmed() const { return false; }
    // Each answer carries its request's number: a late one is never taken
    // for the current request's.
    virtual bool numbersExchanges() const { return false; }

protected:
    // Moves up to len bytes from the front of data into buf.
    static int takeFront(QByteArray &data, char *buf, int len);
};
