#pragma once
// The serial-port library over the Win32 communications calls, for the
// Windows build (Qt SerialPort is not available there). Port n is COMn,
// opened as \\.\COMn; an entry "COMn=..." in the settings section Ports
// names another device for n, and with Ports/OnlyListed=true only those
// entries count. A port whose device fails (a USB adapter pulled out: reads
// and ClearCommError fail) is closed at once and reads and writes nothing
// until it is opened again; sio_lost() says so.

#include "SerialLib.h"

#include <QMap>
#include <map>

class Win32SerialLib : public SerialLib {
public:
    Win32SerialLib();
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
    bool sio_present(int port) const override;

    // Port numbers to devices: COM1..COM255 as the system numbers them, with
    // the Ports entries of the settings over them. Pure, for tests.
    static QMap<int, QString> buildMap(const QMap<QString, QString> &portsSection);
    // The name CreateFileW takes: "COM12" and "com12" become \\.\COM12.
    static QString openName(const QString &device);

private:
    struct Port {
        void *handle = nullptr;
        int writeTimeoutMs = 100;
        bool failed = false;
    };
    Port *live(int port);
    void markLost(Port &p);
    bool applyTimeouts(Port &p);

    QMap<int, QString> m_map;
    bool m_mapBuilt = false;
    std::map<int, Port> m_ports;
    std::map<int, SioOpenError> m_openErrors;
};
