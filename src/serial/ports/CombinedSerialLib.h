#pragma once
// The library the programs use: one port numbering (PortMap, in the
// system's serial library) over serial devices and serial device servers
// alike. A port whose entry is a network address goes to NetSerialLib, every
// other to the system's serial library (QtSerialLib, Win32SerialLib).

#include "NetSerialLib.h"
#include "PlatformSerialLib.h"

class CombinedSerialLib : public SerialLib {
public:
    CombinedSerialLib();

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override { return lib(port).sio_ioctl(port, baudCode, mode); }
    int sio_flowctrl(int port, int mode) override { return lib(port).sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return lib(port).sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return lib(port).sio_RTS(port, mode); }
    int sio_getbaud(int port) override { return lib(port).sio_getbaud(port); }
    int sio_read(int port, char *buf, int len) override { return lib(port).sio_read(port, buf, len); }
    int sio_write(int port, const char *buf, int len) override { return lib(port).sio_write(port, buf, len); }
    int sio_GetWriteTimeouts(int port, int &totalMs) override { return lib(port).sio_GetWriteTimeouts(port, totalMs); }
    int sio_SetWriteTimeouts(int port, int totalMs) override { return lib(port).sio_SetWriteTimeouts(port, totalMs); }
    void refreshPorts() override
    {
        m_serial.refreshPorts();
        m_mapBuilt = true;
    }
    QString sio_devicePath(int port) const override { return m_serial.sio_devicePath(port); }
    SioOpenError sio_openError(int port) const override { return lib(port).sio_openError(port); }
    bool sio_lost(int port) const override { return lib(port).sio_lost(port); }
    bool sio_lostUnended(int port) const override { return lib(port).sio_lostUnended(port); }
    bool sio_present(int port) override { return lib(port).sio_present(port); }
    bool sio_network(int port) const override { return m_net.sio_network(port); }
    bool sio_rateFixed(int port) const override { return m_net.sio_rateFixed(port); }
    int sio_roundTripMs(int port) const override { return lib(port).sio_roundTripMs(port); }
    bool sio_wirePaced(int port) const override { return lib(port).sio_wirePaced(port); }
    bool sio_numbersExchanges(int port) const override { return lib(port).sio_numbersExchanges(port); }
    DeviceIdentity sio_identity(int port) const override { return lib(port).sio_identity(port); }
    bool sio_settingsUnconfirmed(int port) const override { return lib(port).sio_settingsUnconfirmed(port); }
    bool sio_notify(int port, PortEvent onEvent) override { return lib(port).sio_notify(port, std::move(onEvent)); }

private:
    SerialLib &lib(int port) { return m_net.sio_network(port) ? static_cast<SerialLib &>(m_net) : m_serial; }
    const SerialLib &lib(int port) const
    {
        return m_net.sio_network(port) ? static_cast<const SerialLib &>(m_net) : m_serial;
    }

    PlatformSerialLib m_serial;
    NetSerialLib m_net;
    bool m_mapBuilt = false;
};
