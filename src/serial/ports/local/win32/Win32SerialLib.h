#pragma once
// The serial-port library over the Win32 communications calls, for the
// Windows build (Qt SerialPort is not available there). Port numbers map to
// devices through PortMap (COMn as Windows numbers them, opened as \\.\COMn);
// the port layer (PortSystem) tells why an open failed. A port whose device
// fails (a USB adapter pulled out: reads and ClearCommError fail) is closed at
// once and reads and writes nothing until it is opened again; sio_lost() says
// so.
//
// sio_notify waits for a port's bytes and line errors (an overlapped
// WaitCommEvent watched from the message loop). After each notice the next
// wait starts with the caller's next sio_read, so that bytes left unread do
// not end wait after wait. Whether a port's waits hold is tried once per
// device: under Wine, a port on a pseudo-terminal ends each wait by itself
// within milliseconds, and such a port is polled instead (sio_notify says
// false). A port whose waits begin to end by themselves later is told of
// its events every poll period from then on.
//
// No call waits without an end: an operation out on the port is given a
// bounded time, then told to end (a wait by new events, then any operation
// by a cancel) and given kEndMs more. One its driver still keeps closes the
// port, lost as a pulled adapter is, and the operation's memory stays with
// the library for the system to write to.

#include "PortMap.h"
#include "PortSystem.h"
#include "SerialLib.h"

#include <map>
#include <set>
#include <memory>
#include <vector>

class QObject;
struct Win32CommCalls;

class Win32SerialLib : public SerialLib {
public:
    // calls: the set-up calls of an open (Win32CommCalls.h); the system's by default.
    explicit Win32SerialLib(const Win32CommCalls *calls = nullptr);
    ~Win32SerialLib() override;
    Win32SerialLib(const Win32SerialLib &) = delete;
    Win32SerialLib &operator=(const Win32SerialLib &) = delete;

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
    void refreshPorts() override;
    QString sio_devicePath(int port) const override;
    SioOpenError sio_openError(int port) const override;
    bool sio_lost(int port) const override;
    bool sio_lostUnended(int port) const override;
    bool sio_present(int port) override;
    DeviceIdentity sio_identity(int port) const override;
    bool sio_notify(int port, PortEvent onEvent) override;

    // How long the first wait on a device is watched for ending by itself.
    // Wine ends it on a pseudo-terminal after 5-15 ms, up to 40 ms on a busy
    // machine; a driver that holds it costs this once per device.
    static constexpr int kWaitTrialMs = 100;
    // How often a port whose waits end by themselves is said to have news:
    // the period the caller would poll it at.
    static constexpr int kNudgeMs = 50;
    // How long a driver is given to end an operation it was told to end.
    static constexpr unsigned long kEndMs = 200;

private:
    // The driver's transmit queue; a request is a few bytes.
    static constexpr int kTransmitQueueBytes = 4096;

    // The overlapped operations of an open port (Win32SerialLib.cpp); kept
    // apart so that the wait's address holds while the system writes to it.
    struct PortIo;
    struct Port {
        Port();
        ~Port();
        Port(Port &&);
        Port &operator=(Port &&);

        int number = 0;
        QString device;
        // Tells this open from a later open of the same number.
        quint64 serial = 0;
        // The lock the other program honours (PortSystem::PortLock).
        std::unique_ptr<PortSystem::PortLock> lock;
        void *handle = nullptr;
        std::unique_ptr<PortIo> io;
        int writeTimeoutMs = kWriteTimeoutMs;
        bool failed = false;
        PortEvent onEvent;
        // A notice is on its way through the message loop.
        bool noticePosted = false;
    };
    Port *live(int port);
    void markLost(Port &p);
    void release(Port &p);
    // Holds the operations of a closed port that its driver has not ended.
    void keep(std::unique_ptr<PortIo> io);
    bool applyTimeouts(Port &p);

    // Whether the device's waits hold: one wait tried the first time.
    bool waitsHold(Port &p);
    void startWatch(Port &p);
    // Ends the wait that is out; false when its driver keeps it.
    bool endWait(Port &p);
    // Ends the wait or the nudge; safe inside the notifier's own signal.
    // False when the driver keeps the wait (the port is then to be lost).
    bool stopWatch(Port &p);
    // Starts the next wait, then looks at the queue.
    void arm(Port &p);
    // From the notifier: takes the wait's end.
    void waitEnded(int port, quint64 serial);
    // A wait that failed: a lost device, or a port whose waits do not hold.
    void waitFailed(Port &p, unsigned long error);
    void startNudge(Port &p);
    // Posts one notice (at most one on its way) to the message loop.
    void tell(Port &p);
    void deliver(int port, quint64 serial);

    PortMap m_map;
    bool m_mapBuilt = false;
    std::map<int, Port> m_ports;
    std::map<int, SioOpenError> m_openErrors;
    // Ports last lost because their driver kept an operation.
    std::set<int> m_unended;
    std::unique_ptr<Win32CommCalls> m_calls;
    // The operations of closed ports that their drivers have not ended.
    std::vector<std::unique_ptr<PortIo>> m_kept;
    // Whether a device's waits hold, as its first wait showed.
    std::map<QString, bool> m_waitsHold;
    quint64 m_nextSerial = 0;
    // Parent of the notifiers and timers, and receiver of the posted notices:
    // gone with the library, and with it any notice still on its way.
    std::unique_ptr<QObject> m_context;
};
