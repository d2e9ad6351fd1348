/*
 * Drives serial ports through Win32 handles, keyed by port number. sio_open looks the number up in
 * m_map, opens and prepares the device and stores a Port; later transfers and settings reach it
 * through live, which refuses closed and lost ports. A failing read or write goes to markLost,
 * which closes the handle but keeps the entry, so that sio_lost can report it until sio_close,
 * which sio_open also calls, erases it. Open failures are kept apart in m_openErrors, since a port
 * that did not open has no entry in m_ports.
 */
#include "Win32SerialLib.h"

#include "BaudTable.h"
#include "SettingsStore.h"

#include <QRegularExpression>

#include <windows.h>

// Errors are negative, which leaves zero and above for success, byte counts and rates.
enum : int { SioOk = 0, SioBadPort = -1, SioBadParm = -2, SioFailed = -3 };

namespace {

constexpr int kLastComPort = 255;

HANDLE handleOf(void *h)
{
    return static_cast<HANDLE>(h);
}

bool isTrue(const QString &v)
{
    const QString s = v.trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
}

QString systemText(DWORD error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through the buffer
    // argument, hence the cast; the memory has to go back through LocalFree.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString s = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Error %1").arg(error);
    if (text)
        LocalFree(text);
    return s;
}

SioOpenError classifyOpenFailure(DWORD error)
{
    SioOpenError e;
    switch (error) {
    // The system's only word for a port another program has open.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: e.reason = SioOpenError::Busy; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: e.reason = SioOpenError::Missing; break;
    default:
        e.reason = SioOpenError::Other;
        e.systemText = systemText(error);
        break;
    }
    return e;
}

// A line without modem-control lines (a pseudo-terminal behind Wine, some
// virtual ports) refuses DTR and RTS; that is not a failure of the open.
bool modemLineUnsupported(DWORD error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

} // namespace

Win32SerialLib::Win32SerialLib() = default;

Win32SerialLib::~Win32SerialLib()
{
    for (auto &entry : m_ports)
        if (entry.second.handle)
            CloseHandle(handleOf(entry.second.handle));
}

QMap<int, QString> Win32SerialLib::buildMap(const QMap<QString, QString> &portsSection)
{
    QMap<int, QString> map;
    // OnlyListed leaves out the default names. Without it an entry replaces the default for its
    // own number only, so COM3=COM7 makes both 3 and 7 lead to COM7.
    if (!isTrue(portsSection.value(QStringLiteral("OnlyListed"))))
        for (int n = 1; n <= kLastComPort; ++n)
            map.insert(n, QStringLiteral("COM%1").arg(n));
    for (auto it = portsSection.cbegin(); it != portsSection.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int n = key.mid(3).toInt(&ok, 10);
        const QString device = it.value().trimmed();
        if (ok && n >= 1 && n <= kLastComPort && !device.isEmpty())
            map.insert(n, device);
    }
    return map;
}

QString Win32SerialLib::openName(const QString &device)
{
    // \\.\ reaches COM10 and above, which the plain name does not.
    static const QRegularExpression com(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
    if (com.match(device).hasMatch())
        return QStringLiteral("\\\\.\\") + device.toUpper();
    return device;
}

void Win32SerialLib::refreshPorts()
{
    m_map = buildMap(SettingsStore::GetAllSettings(QStringLiteral("Ports")));
    m_mapBuilt = true;
}

QString Win32SerialLib::sio_devicePath(int port) const
{
    return m_map.value(port);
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
    // Win32 takes a zero constant with a zero multiplier as no write timeout at all, so values of
    // zero or less become 1 ms.
    t.WriteTotalTimeoutConstant = DWORD(p.writeTimeoutMs > 0 ? p.writeTimeoutMs : 1);
    return SetCommTimeouts(handleOf(p.handle), &t);
}

int Win32SerialLib::sio_open(int port)
{
    // Opening a live port again changes nothing: its handle, line settings and unread bytes stay.
    if (live(port))
        return SioOk;
    if (!m_mapBuilt)
        refreshPorts();
    const QString device = m_map.value(port);
    m_openErrors.erase(port);
    if (device.isEmpty())
        return SioBadPort;
    // An entry still present here belongs to a lost port; erasing it lets the new Port start from
    // the default write timeout.
    sio_close(port);

    const std::wstring name = openName(device).toStdWString();
    // Share mode 0 makes the open exclusive, as Win32 requires for communications devices; without
    // the overlapped flag, reads and writes are synchronous.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_openErrors[port] = classifyOpenFailure(GetLastError());
        return SioFailed;
    }
    Port p;
    p.handle = h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Binary transfer, no error character, no stop on a line error (which
    // would hold every read until ClearCommError).
    if (!GetCommState(h, &dcb)) {
        // The error is read before CloseHandle, which may overwrite the thread's last-error value.
        m_openErrors[port] = classifyOpenFailure(GetLastError());
        CloseHandle(h);
        return SioFailed;
    }
    dcb.fBinary = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    SetCommState(h, &dcb);
    SetupComm(h, 64 * 1024, 4096);
    if (!applyTimeouts(p)) {
        m_openErrors[port] = classifyOpenFailure(GetLastError());
        CloseHandle(h);
        return SioFailed;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    // Stored only after the checked steps have succeeded, so live does not find a half-opened
    // port.
    m_ports[port] = p;
    return SioOk;
}

int Win32SerialLib::sio_close(int port)
{
    // Closing an unknown port succeeds. m_openErrors is left alone, so the reason for a failed
    // open outlives the close that cComm::OpenLine makes after it.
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
    BYTE parity = NOPARITY;
    // mode packs the character format: bits 0-1 are the data bits less five, bit 2 asks for two
    // stop bits, bits 3-5 are the parity. Mode 27 is 24 + 3: even parity, 8 data bits, one stop
    // bit.
    switch (mode & 0x38) {
    case 0: parity = NOPARITY; break;
    case 8: parity = ODDPARITY; break;
    case 24: parity = EVENPARITY; break;
    case 40: parity = MARKPARITY; break;
    case 56: parity = SPACEPARITY; break;
    default: return SioBadParm;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The current state is read first so that fields not set here, such as flow control, keep
    // their values.
    if (!GetCommState(handleOf(p->handle), &dcb))
        return SioFailed;
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = BYTE(5 + (mode & 3));
    dcb.StopBits = (mode & 4) ? TWOSTOPBITS : ONESTOPBIT;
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
    // Bits 0-1 ask for hardware flow control, bits 2-3 for software. Hardware wins when both are
    // set, so mode 15 gives CTS/RTS alone.
    const bool hardware = mode & 3;
    const bool software = !hardware && (mode & 12);
    dcb.fOutxCtsFlow = hardware;
    // Without handshaking this raises RTS, so a caller that wants it low has to call sio_RTS
    // afterwards, the order cComm::ConfigurePort uses.
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    if (SetCommState(handleOf(p->handle), &dcb))
        return SioOk;
    // A refusal for want of modem-control lines is tolerated only when no handshake was asked for;
    // a hardware request that cannot be met stays a failure.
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
        // The zero returned here looks the same as no data; sio_lost tells them apart, and
        // cComm::Poll asks it before its next read.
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
    // A write that times out still succeeds, with a smaller count, which cComm::SendData reports
    // as incomplete.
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
    // The default result also covers a number without a device, for which sio_open returns
    // SioBadPort and records nothing.
    return it == m_openErrors.end() ? SioOpenError() : it->second;
}

bool Win32SerialLib::sio_lost(int port) const
{
    const auto it = m_ports.find(port);
    // A port that was closed or not opened is not lost: the flag goes with its entry.
    return it != m_ports.end() && it->second.failed;
}

bool Win32SerialLib::sio_present(int port) const
{
    // Windows has no cheap look at a COM port short of opening it: the watch
    // tries the open itself a few times a second.
    return !m_map.value(port).isEmpty();
}
