#pragma once
// The serial-port library that cComm drives: ports numbered from 1, results
// as small integers, 0 meaning success. Implementations: the system's own
// ports (QtSerialLib or Win32SerialLib, local/), a serial device server's TCP
// port (NetSerialLib, net/) and both under one numbering (CombinedSerialLib);
// tests use a recording fake.

#include "DeviceIdentity.h"
#include "LineMode.h"
#include "PortProblem.h"

#include <QString>
#include <functional>

// Why the last sio_open of a port failed: the port layer's classification.
using SioOpenError = PortProblem;

// The library's results: 0 for success, a negative code for failure.
enum : int { SioOk = 0, SioBadPort = -1, SioBadParm = -2, SioFailed = -3 };

class SerialLib {
public:
    // Bytes a port holds before it stops reading from its device; bounds
    // memory when a line floods.
    static constexpr int kReceiveBufferBytes = 64 * 1024;
    // The write timeout of a port just opened, and the least cComm sets.
    static constexpr int kWriteTimeoutMs = 100;

    virtual ~SerialLib() = default;

    virtual int sio_open(int port) = 0;
    // Must be harmless for a port that is not open.
    virtual int sio_close(int port) = 0;
    // baudCode: row of the baud table; mode: parity | data bits | stop bits codes.
    virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
    // mode: 3 hardware, 12 software, ORed; 0 none.
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // Current rate in bit/s of an open port, > 0.
    virtual int sio_getbaud(int port) = 0;
    // Never blocks: bytes placed at buf (at most len), or <= 0 for none or on error.
    virtual int sio_read(int port, char *buf, int len) = 0;
    virtual int sio_write(int port, const char *buf, int len) = 0;
    virtual int sio_GetWriteTimeouts(int port, int &totalMs) = 0;
    virtual int sio_SetWriteTimeouts(int port, int totalMs) = 0;

    // Port numbers may stand for devices that come and go; the list of ports
    // is built after this has brought the numbering up to date.
    virtual void refreshPorts() {}

    // Device path behind a port number; empty when unknown.
    virtual QString sio_devicePath(int /*port*/) const { return QString(); }
    // Why the last sio_open of this port failed.
    virtual SioOpenError sio_openError(int /*port*/) const { return SioOpenError(); }
    // True once an open port's device has gone away (adapter pulled, other
    // side of a pseudo-terminal closed); the port then reads and writes
    // nothing until it is closed and opened again.
    virtual bool sio_lost(int /*port*/) const { return false; }
    // The port was last lost because its driver did not end an operation
    // when told to (the library then closed it rather than wait on); asked
    // after the close too, until the port is opened again.
    virtual bool sio_lostUnended(int /*port*/) const { return false; }
    // Whether the port's device exists at this moment, symlinks resolved
    // afresh; cheap enough to ask a few times a second. For a network port:
    // whether its server takes a connection, which this starts (and keeps
    // for the open that follows), so it is no mere query.
    virtual bool sio_present(int /*port*/) { return true; }
    // The device behind the port number at this moment, as far as the
    // system names it (PortSystem::identify); a network port's is unknown.
    virtual DeviceIdentity sio_identity(int /*port*/) const { return DeviceIdentity(); }
    // A port reached over the network: listed without connecting (the
    // connection is made at open, and its failure reported there).
    virtual bool sio_network(int /*port*/) const { return false; }
    // The line's rate is set elsewhere (a raw TCP server's own setting):
    // opening at another rate changes nothing on the line.
    virtual bool sio_rateFixed(int /*port*/) const { return false; }
    // The network's round trip to an open port's server, measured when it
    // was opened; a reply takes this long on top of the module's own time.
    // 0 for a serial line.
    virtual int sio_roundTripMs(int /*port*/) const { return 0; }
    // Bytes on the open port cross a wire at its rate (a UART, a USB
    // adapter), so that an answer cannot begin before the request has been
    // on the wire; false where the system cannot say (a pseudo-terminal
    // carries them at once, a network port adds its own time).
    virtual bool sio_wirePaced(int /*port*/) const { return false; }
    // The open port numbers its exchanges (a Modbus TCP gateway's transaction
    // id): an answer is tied to its request by that number, and one to an
    // earlier request never reaches the caller, however late it comes.
    virtual bool sio_numbersExchanges(int /*port*/) const { return false; }
    // The server of an open port took the line settings without saying what
    // it set (it may not set them at all).
    virtual bool sio_settingsUnconfirmed(int /*port*/) const { return false; }

    // Something happened on an open port: bytes arrived, or its device
    // failed (sio_lost may now say so). Called from the message loop, never
    // from inside another call of this library.
    using PortEvent = std::function<void()>;
    // Asks to be told of an open port's events, so that a silent port needs
    // no poll; false when this port cannot tell, and the caller must then poll
    // it while it is open. Holds until the port is closed or this is called
    // again; an empty function stops it. The listener reads the port after
    // each event: a library may wait for that read before it watches again.
    virtual bool sio_notify(int /*port*/, PortEvent /*onEvent*/) { return false; }
};
