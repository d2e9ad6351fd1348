#include "CombinedSerialLib.h"

CombinedSerialLib::CombinedSerialLib() : m_net([this](int port) { return m_serial.sio_devicePath(port); }) {}

int CombinedSerialLib::sio_close(int port)
{
    // The entry may have changed kind since the port was opened: both let go.
    m_net.sio_close(port);
    return m_serial.sio_close(port);
}

int CombinedSerialLib::sio_open(int port)
{
    // Which library serves the port is read from the map: build it first.
    if (!m_mapBuilt)
        refreshPorts();
    return lib(port).sio_open(port);
}
