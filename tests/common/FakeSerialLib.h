#pragma once
// A recording stand-in for the serial-port library: which ports open, which
// call fails, what arrives on the line, and a log of every call.

#include "SerialLib.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class FakeSerialLib : public SerialLib {
public:
    // Ports that sio_open accepts.
    QSet<int> openable;
    // Name of an operation ("sio_ioctl", "sio_DTR", ...) that returns failure.
    QSet<QString> failing;
    // The library's own rate for each open port, from the code sio_ioctl got.
    QMap<int, int> baudOf;
    QMap<int, int> writeTimeout;
    // Bytes waiting to be read, per port; each sio_read takes up to len of them.
    QMap<int, QByteArray> incoming;
    // Every write, per port.
    QMap<int, QList<QByteArray>> written;
    // Ports open at the moment.
    QSet<int> openNow;
    // Called after each write, e.g. to let a module answer.
    std::function<void(int port, const QByteArray &data)> onWrite;
    // Called inside sio_open, as a network open runs the message loop while
    // it waits: a timer may call the port object meanwhile.
    std::function<void(int port)> onOpen;
    // Rates sio_ioctl refuses (a server that would set another).
    QSet<int> refusedRates;
    // Ports reached over the network, and their round trip.
    QSet<int> network;
    QMap<int, int> roundTrip;
    // Ports that tie answers to requests by number (Modbus TCP).
    QSet<int> numbered;
    // The write timeout in force during each write.
    QList<int> timeoutAtWrite;

    // Device path of each port number; sio_devicePath answers from the
    // copy taken at the last refreshPorts, as the real numbering does.
    QMap<int, QString> paths;
    QMap<int, QString> mappedPaths;
    // Why sio_open of a port that is not openable fails.
    QMap<int, SioOpenError> openErrors;
    // Open ports whose device went away; sio_close forgets them.
    QSet<int> lost;
    // Lost as sio_lostUnended says.
    QSet<int> unended;
    // Ports whose device is missing (sio_present false).
    QSet<int> absent;
    // Ports that tell of their bytes (sio_notify), and the listener of each
    // open one.
    QSet<int> notifying;
    QMap<int, PortEvent> listeners;
    // Bytes come on a port, and its listener hears of it.
    void arrive(int port, const QByteArray &bytes)
    {
        incoming[port] += bytes;
        tell(port);
    }
    // The port's device goes away, and its listener hears of it.
    void pull(int port)
    {
        lost << port;
        tell(port);
    }
    bool sio_notify(int port, PortEvent onEvent) override
    {
        if (!notifying.contains(port) || !openNow.contains(port))
            return false;
        listeners[port] = std::move(onEvent);
        return true;
    }

    // Ports whose bytes cross a wire at the line's rate.
    QSet<int> wirePaced;
    // The device behind each port number, as the system names it now.
    QMap<int, DeviceIdentity> identities;
    bool sio_wirePaced(int port) const override { return wirePaced.contains(port); }
    DeviceIdentity sio_identity(int port) const override { return identities.value(port); }

    // sio_present calls so far, to see how often a watch looks.
    mutable int presentChecks = 0;

    QStringList calls;
    int refreshCount = 0;

    // Only calls whose name starts with one of these are logged (empty: all).
    QStringList logOnly;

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
    void refreshPorts() override
    {
        ++refreshCount;
        mappedPaths = paths;
    }
    QString sio_devicePath(int port) const override { return mappedPaths.value(port); }
    SioOpenError sio_openError(int port) const override { return lastOpenError.value(port); }
    bool sio_lost(int port) const override { return lost.contains(port); }
    bool sio_lostUnended(int port) const override { return unended.contains(port); }
    bool sio_network(int port) const override { return network.contains(port); }
    int sio_roundTripMs(int port) const override { return roundTrip.value(port); }
    bool sio_numbersExchanges(int port) const override { return numbered.contains(port); }
    bool sio_present(int port) override
    {
        ++presentChecks;
        return !absent.contains(port);
    }

private:
    void tell(int port)
    {
        const PortEvent onEvent = listeners.value(port);
        if (onEvent)
            onEvent();
    }
    QMap<int, SioOpenError> lastOpenError;
    int result(const QString &op, const QString &logLine);
};
