#pragma once
// The serial-port library over the Win32 communications calls, for the
// Windows build (Qt SerialPort is not available there). Port numbers map to
// devices through PortMap (COMn as Windows numbers them, opened as \\.\COMn);
// the port layer (PortSystem) tells why an open failed. A port whose device
// fails (a USB adapter pulled out: reads and ClearCommError fail) is closed at
// once and reads and writes nothing until it is opened again; sio_lost() says
// so.

#include "PortMap.h"
#include "PortSystem.h"
#include "SerialLib.h"

#include <map>
#include <memory>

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
    bool sio_present(int port) override;

private:
    // The driver's transmit queue; a request is a few bytes.
    static constexpr int kTransmitQueueBytes = 4096;

    struct Port {
        // The lock the other program honours (PortSystem::PortLock).
        std::unique_ptr<PortSystem::PortLock> lock;
        void *handle = nullptr;
        int writeTimeoutMs = kWriteTimeoutMs;
        bool failed = false;
    };
    Port *live(int port);
    void markLost(Port &p);
    bool applyTimeouts(Port &p);

    PortMap m_map;
    bool m_mapBuilt = false;
    std::map<int, Port> m_ports;
    std::map<int, SioOpenError> m_openErrors;
    std::unique_ptr<Win32CommCalls> m_calls;
};
