#pragma once
// The serial-port library over network ports: a serial device server's TCP
// port or a Modbus TCP gateway, each port number's entry an address in one
// of NetScheme's forms. What the address's protocol does with the bytes and
// the line settings is its NetPort (RawTcpPort: bytes pass unchanged, the
// line's rate is the server's; Rfc2217Port: Telnet COM Port Control, the line
// set on the server; ModbusTcpPort: RTU frames in and out, MBAP on the wire);
// this library keeps the connection. Everything is non-blocking except the
// open and the setting of the line, which wait in a local event loop (the
// window keeps painting, user input waits) for at most kConnectTimeoutMs and
// Rfc2217Port::kSettingWaitMs. A timer may close the port meanwhile: the
// waiting call then fails as on a port not open (the open as cancelled), and
// one that would wait on a port another call waits on is refused as busy.
// A connection that drops is a lost port, like a pulled adapter. Failures
// the classification has no reason for carry the server's story in English,
// as Qt's own error texts do.

#include "NetAddress.h"
#include "SerialLib.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QTcpSocket;

class NetSerialLib : public QObject, public SerialLib {
    Q_OBJECT
public:
    // How long an open waits for the server to accept the connection
    // (name lookup included).
    static constexpr int kConnectTimeoutMs = NetAddress::kConnectTimeoutMs;
    // A connection made while watching for a lost port is kept this long for
    // the open that should follow.
    static constexpr int kProbeKeepMs = 2000;

    // addressOf: the entry of a port number (a network address, see
    // NetScheme), or anything else for a port this library does not serve.
    using AddressOf = std::function<QString(int port)>;
    explicit NetSerialLib(AddressOf addressOf, QObject *parent = nullptr);
    ~NetSerialLib() override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_getbaud(int port) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_GetWriteTimeouts(int port, int &totalMs) override;
    int sio_SetWriteTimeouts(int port, int totalMs) override;
    QString sio_devicePath(int port) const override { return m_addressOf(port); }
    SioOpenError sio_openError(int port) const override;
    bool sio_lost(int port) const override;
    // Starts a connection in the background and says true once it stands;
    // the next open takes it over.
    bool sio_present(int port) override;
    bool sio_network(int port) const override;
    bool sio_rateFixed(int port) const override;
    int sio_roundTripMs(int port) const override;
    bool sio_numbersExchanges(int port) const override;
    bool sio_settingsUnconfirmed(int port) const override;
    // The socket tells of bytes and of a dropped connection.
    bool sio_notify(int port, PortEvent onEvent) override;

    // Why an open port was lost, when it was more than the server closing
    // the connection (a protocol error); empty otherwise.
    QString lostReason(int port) const;

    // For callers without a poll timer (vk83ctl): waits in a local event loop
    // until bytes can be read, the port is lost, or ms have passed.
    bool waitForData(int port, int ms);

    // For callers that end on a signal (vk83ctl): every wait (the connect,
    // the server's answers, data) ends within a tenth of a second once
    // stopped() says so, and an open under way fails as cancelled.
    void setStopCheck(bool (*stopped)()) { m_stopped = stopped; }

private:
    struct Conn;
    // Keeps a connection alive while a call waits on it.
    class Waiting;
    Conn *live(int port);
    NetAddress addressOf(int port) const;
    std::unique_ptr<QTcpSocket> connectTo(const NetAddress &a) const;
    // The connection a probe made for the port, if it still stands or is
    // being made.
    std::unique_ptr<QTcpSocket> takeProbe(int port);
    // The socket's bytes to the port's protocol, its drop to the port's loss.
    void listen(int port, Conn &c);
    // Waits for the connection to stand; why it did not, reason None once it does.
    SioOpenError connectNow(Conn &c);
    // What the port's protocol agrees with the server once connected.
    SioOpenError startPort(Conn &c);
    // Runs a local event loop until done() or ms have passed; false on timeout.
    bool waitUntil(QTcpSocket *socket, const std::function<bool()> &done, int ms);
    // The socket's bytes through the port's protocol; a broken stream fails
    // the connection.
    void pump(Conn &c);
    void notifyLater(int port, Conn *c);
    // Lets the port's connection go; one that a call still waits on is left
    // to that call.
    void drop(std::map<int, std::shared_ptr<Conn>>::iterator it);

    bool stopped() const { return m_stopped && m_stopped(); }

    AddressOf m_addressOf;
    bool (*m_stopped)() = nullptr;
    // Shared with the calls that wait on a connection: a close meanwhile
    // takes the port's entry away, the call still holds its connection.
    std::map<int, std::shared_ptr<Conn>> m_ports;
    std::map<int, SioOpenError> m_openErrors;
    struct Probe {
        std::unique_ptr<QTcpSocket> socket;
        QElapsedTimer age;
    };
    std::map<int, Probe> m_probes;
};
