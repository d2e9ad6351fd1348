#include "Win32SerialLib.h"

#include "BaudTable.h"
#include "Win32CommCalls.h"
#include "PortSystem.h"

#include <windows.h>

namespace {

HANDLE handleOf(void *h)
{
    return static_cast<HANDLE>(h);
}

SioOpenError openFailure(const QString &device)
{
    return PortSystem::explainFailure(device, int(GetLastError()));
}

// A line without modem-control lines (a pseudo-terminal behind Wine, some
// virtual ports) refuses DTR and RTS; that is not a failure of the open.
bool modemLineUnsupported(DWORD error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

} // namespace

Win32SerialLib::Win32SerialLib(const Win32CommCalls *calls)
    : m_calls(std::make_unique<Win32CommCalls>(calls ? *calls : Win32CommCalls()))
{
}

Win32SerialLib::~Win32SerialLib()
{
    for (auto &entry : m_ports)
        if (entry.second.handle)
            CloseHandle(handleOf(entry.second.handle));
}

void Win32SerialLib::refreshPorts()
{
    m_map.rebuild();
    m_mapBuilt = true;
}

QString Win32SerialLib::sio_devicePath(int port) const
{
    return m_map.devicePath(port);
}

Win32SerialLib::Port *Win32SerialLib::live(int port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.failed || !it->second.handle)
        return nullptr;
    return &it->second;
}

void Win32SerialLib::markLost(Port &p)
{
    // Closed at once, so that the watch can open the port when it is back.
    if (p.handle)
        CloseHandle(handleOf(p.handle));
    p.handle = nullptr;
    p.lock.reset();
    p.failed = true;
}

bool Win32SerialLib::applyTimeouts(Port &p)
{
    // Reads return at once with what has arrived; a write may take its
    // timeout in total.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = DWORD(p.writeTimeoutMs > 0 ? p.writeTimeoutMs : 1);
    return m_calls->setTimeouts(handleOf(p.handle), &t);
}

int Win32SerialLib::sio_open(int port)
{
    if (live(port))
        return SioOk;
    if (!m_mapBuilt)
        refreshPorts();
    const QString device = m_map.devicePath(port);
    m_openErrors.erase(port);
    if (device.isEmpty())
        return SioBadPort;
    sio_close(port);

    auto lock = std::make_unique<PortSystem::PortLock>();
    PortProblem busy;
    if (!lock->take(device, busy)) {
        m_openErrors[port] = busy;
        return SioFailed;
    }
    const std::wstring name = PortSystem::openName(device).toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_openErrors[port] = openFailure(device);
        return SioFailed;
    }
    Port p;
    p.lock = std::move(lock);
    p.handle = h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Binary transfer, no error character, no stop on a line error (which
    // would hold every read until ClearCommError). A port that takes none of
    // this is no port to run the line on: the open fails with the system's
    // reason.
    const auto setUp = [&] {
        if (!m_calls->getState(h, &dcb))
            return false;
        dcb.fBinary = TRUE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        return m_calls->setState(h, &dcb) && m_calls->setupQueues(h, kReceiveBufferBytes, kTransmitQueueBytes) &&
               applyTimeouts(p);
    };
    if (!setUp()) {
        m_openErrors[port] = openFailure(device);
        CloseHandle(h);
        return SioFailed;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    m_ports[port] = std::move(p);
    return SioOk;
}

int Win32SerialLib::sio_close(int port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioOk;
    if (it->second.handle)
        CloseHandle(handleOf(it->second.handle));
    m_ports.erase(it);
    return SioOk;
}

int Win32SerialLib::sio_ioctl(int port, int baudCode, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    const qint32 baud = CodeToBaud(baudCode);
    if (baud <= 0)
        return SioBadParm;
    LineMode m;
    if (!LineMode::decode(mode, m))
        return SioBadParm;
    static const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    const BYTE parity = parities[static_cast<int>(m.parity)];
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(p->handle), &dcb))
        return SioFailed;
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = BYTE(m.dataBits);
    dcb.StopBits = m.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = parity;
    dcb.fParity = parity != NOPARITY;
    return SetCommState(handleOf(p->handle), &dcb) ? SioOk : SioFailed;
}

int Win32SerialLib::sio_flowctrl(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(p->handle), &dcb))
        return SioFailed;
    const bool hardware = mode & SioCode::FlowHardware;
    const bool software = !hardware && (mode & SioCode::FlowSoftware);
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    if (SetCommState(handleOf(p->handle), &dcb))
        return SioOk;
    return modemLineUnsupported(GetLastError()) && !hardware ? SioOk : SioFailed;
}

int Win32SerialLib::sio_DTR(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    if (EscapeCommFunction(handleOf(p->handle), mode ? SETDTR : CLRDTR))
        return SioOk;
    return modemLineUnsupported(GetLastError()) ? SioOk : SioFailed;
}

int Win32SerialLib::sio_RTS(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    if (EscapeCommFunction(handleOf(p->handle), mode ? SETRTS : CLRRTS))
        return SioOk;
    return modemLineUnsupported(GetLastError()) ? SioOk : SioFailed;
}

int Win32SerialLib::sio_getbaud(int port)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(p->handle), &dcb))
        return SioFailed;
    return int(dcb.BaudRate);
}

int Win32SerialLib::sio_read(int port, char *buf, int len)
{
    Port *p = live(port);
    if (!p || len <= 0)
        return 0;
    // An unplugged adapter fails both calls; a line error (framing, parity,
    // overrun) only sets flags, which this clears.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handleOf(p->handle), &errors, &stat)) {
        markLost(*p);
        return 0;
    }
    DWORD got = 0;
    if (!ReadFile(handleOf(p->handle), buf, DWORD(len), &got, nullptr)) {
        markLost(*p);
        return 0;
    }
    return int(got);
}

int Win32SerialLib::sio_write(int port, const char *buf, int len)
{
    Port *p = live(port);
    if (!p || len <= 0)
        return 0;
    DWORD put = 0;
    if (!WriteFile(handleOf(p->handle), buf, DWORD(len), &put, nullptr)) {
        markLost(*p);
        return SioFailed;
    }
    return int(put);
}

int Win32SerialLib::sio_GetWriteTimeouts(int port, int &totalMs)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioBadPort;
    totalMs = it->second.writeTimeoutMs;
    return SioOk;
}

int Win32SerialLib::sio_SetWriteTimeouts(int port, int totalMs)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioBadPort;
    it->second.writeTimeoutMs = totalMs;
    if (it->second.handle && !it->second.failed && !applyTimeouts(it->second))
        return SioFailed;
    return SioOk;
}

SioOpenError Win32SerialLib::sio_openError(int port) const
{
    const auto it = m_openErrors.find(port);
    return it == m_openErrors.end() ? SioOpenError() : it->second;
}

bool Win32SerialLib::sio_lost(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.failed;
}

bool Win32SerialLib::sio_present(int port)
{
    return PortSystem::present(m_map.devicePath(port));
}
