#pragma once
// The serial-port library over QSerialPort. Port numbers map to devices
// through PortMap. A port whose device fails (a USB adapter pulled out) is
// closed at the first read, write or resource error, after which it reads
// nothing and writes nothing, like a closed port, and sio_lost() says so.
// A failed open is classified (held elsewhere, no permission, gone) by the
// port layer (PortSystem), as vk83ctl's are.

#include "PortMap.h"
#include "SerialLib.h"

#include <QObject>
#include <map>
#include <memory>

class QSerialPort;

class QtSerialLib : public QObject, public SerialLib {
    Q_OBJECT
public:
    explicit QtSerialLib(QObject *parent = nullptr);
    ~QtSerialLib() override;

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
    QString sio_devicePath(int port) const override { return m_map.devicePath(port); }
    SioOpenError sio_openError(int port) const override;
    bool sio_lost(int port) const override;
    bool sio_present(int port) override;
    bool sio_wirePaced(int port) const override;
    DeviceIdentity sio_identity(int port) const override;
    // Qt's notifier on the device tells of bytes and of a failing device.
    bool sio_notify(int port, PortEvent onEvent) override;

private:
    struct Port {
        std::unique_ptr<QSerialPort> serial;
        int writeTimeoutMs = kWriteTimeoutMs;
        bool failed = false;
        PortEvent onEvent;
        // One call waits in the loop at most, however fast bytes come.
        bool eventQueued = false;
    };
    Port *live(int port);
    // Tells the port's listener from the message loop, once the signal that
    // brought the news has returned.
    void notifyLater(int port, QSerialPort *raw);

    PortMap m_map;
    bool m_mapBuilt = false;
    std::map<int, Port> m_ports;
    std::map<int, SioOpenError> m_openErrors;
};
