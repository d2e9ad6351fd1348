// The port layer's system calls on Windows. Ports are COM1, COM2, … as the
// system numbers them. A COM port's open is exclusive by itself; the lock
// both programs take besides is a named kernel object, which also holds
// where the open is not exclusive (a pseudo-terminal mapped into Wine).
#include "PortSystem.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <iterator>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace {

bool isComName(const QString &device)
{
    static const QRegularExpression com(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(device).hasMatch();
}

QString systemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString s = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    return s;
}

} // namespace

namespace PortSystem {

const int kHighestPort = 255;
const bool kNumbersNameDevices = true;
const bool kKernelRs485 = false;

QMap<int, QString> numberedPorts(int lastPort)
{
    QMap<int, QString> ports;
    const auto add = [&](const QString &name) {
        if (!isComName(name))
            return;
        const int n = name.mid(3).toInt();
        if (n >= 1 && n <= lastPort)
            ports.insert(n, name.toUpper());
    };
    // The ports the serial drivers announce...
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            wchar_t data[64];
            DWORD nameSize = DWORD(std::size(name)), dataBytes = DWORD(sizeof data - sizeof(wchar_t)), type = 0;
            const LONG r =
                RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataBytes);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS || type != REG_SZ)
                continue;
            data[dataBytes / sizeof(wchar_t)] = L'\0';
            add(QString::fromWCharArray(data).trimmed());
        }
        RegCloseKey(key);
    }
    // ...and the device names the system knows, which also hold ports that
    // no driver announces there (Wine's mapped ports, some virtual ports).
    std::vector<wchar_t> names(16384);
    constexpr size_t kMostNames = 1 << 20;
    DWORD got = 0;
    while ((got = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < kMostNames)
        names.resize(names.size() * 4);
    for (DWORD at = 0; at < got && names[at];) {
        const QString name = QString::fromWCharArray(names.data() + at);
        add(name);
        at += DWORD(name.size()) + 1;
    }
    return ports;
}

QStringList unnumberedDevices()
{
    return {};
}

QString openName(const QString &device)
{
    return isComName(device) ? QStringLiteral("\\\\.\\") + device.toUpper() : device;
}

bool present(const QString &device)
{
    if (device.isEmpty())
        return false;
    QString name = device;
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    if (!isComName(name))
        return true; // another kind of device: its open tells
    // The DOS name goes when the adapter is pulled; only a definite "no
    // such name" counts as gone, so that a system that answers otherwise
    // still gets its open tried.
    wchar_t target[1024];
    if (QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.toUpper().utf16()), target,
                        DWORD(sizeof target / sizeof *target)))
        return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

DeviceIdentity identify(const QString &device)
{
    // Windows names the port by its number here; which adapter stands
    // behind it is left to the module's own number.
    DeviceIdentity id;
    QString name = device;
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    if (present(device))
        id.node = name.toUpper();
    return id;
}

DeviceIdentity identify(const QString &device, const QString &, const QString &)
{
    return identify(device);
}

bool wirePaced(const QString &)
{
    // A port mapped onto a pseudo-terminal (Wine's) cannot be told from a
    // UART here: no answer is judged early by time.
    return false;
}

bool isOnBoardPort(const QString &)
{
    // Windows lists only the ports that exist; none is left out as noise.
    return false;
}

PortProblem explainFailure(const QString &, int errorNumber, const QString &text)
{
    PortProblem p;
    switch (errorNumber) {
    case kNotFound:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: p.reason = PortProblem::Missing; return p;
    // The only word the system has for a port another program has open.
    case kRefused:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: p.reason = PortProblem::Busy; return p;
    // A USB adapter pulled out while open.
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED: p.reason = PortProblem::Lost; return p;
    default: break;
    }
    p.reason = PortProblem::Other;
    p.systemText = !text.isEmpty() || errorNumber <= 0 ? text : systemText(DWORD(errorNumber));
    return p;
}

int lastError()
{
    return int(GetLastError());
}

QString errorText(const ErrorCode &error)
{
    constexpr int kWinsockBase = 10000; // WSABASEERR
    if (error.source == ErrorCode::System || error.number >= kWinsockBase)
        return systemText(DWORD(error.number));
    return QString::fromLocal8Bit(std::strerror(error.number));
}

PortProblem explainFailure(const QString &device, const ErrorCode &error)
{
    if (error.source == ErrorCode::System)
        return explainFailure(device, error.number);
    PortProblem p;
    switch (error.number) {
    case ENOENT: p.reason = PortProblem::Missing; return p;
    case EACCES:
    case EBUSY: p.reason = PortProblem::Busy; return p;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE: p.reason = PortProblem::Lost; return p;
    default: break;
    }
    p.reason = PortProblem::Other;
    p.systemText = errorText(error);
    return p;
}

bool isErrno(const ErrorCode &error, int value)
{
    return error.source == ErrorCode::CLibrary && error.number == value;
}

ErrorCode libraryError()
{
    // Read first: what follows may change either.
    const DWORD system = GetLastError();
    const int c = errno;
    return system ? ErrorCode{ErrorCode::System, int(system)} : ErrorCode{ErrorCode::CLibrary, c};
}

struct PortLock::Held {
    HANDLE object = nullptr;
    ~Held()
    {
        if (object)
            CloseHandle(object);
    }
};

PortLock::PortLock() = default;

PortLock::~PortLock() = default;

bool PortLock::take(const QString &device, PortProblem &busy)
{
    release();
    // One name per port in the user's session, however the port was spelt;
    // it exists while a handle to it is open, so a program that ends frees it.
    QString name = openName(device).toUpper();
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name = QStringLiteral("Local\\vk83tool-port-") + name;
    HANDLE object = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
    if (!object)
        return true; // no such object can be made: the open decides
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        busy.reason = PortProblem::Busy;
        return false;
    }
    m_held = std::make_unique<Held>();
    m_held->object = object;
    return true;
}

void PortLock::release()
{
    m_held.reset();
}

void claimExclusive(int) {}

bool sendOnSocket(int socket, const QByteArray &bytes)
{
    int sent = 0;
    while (sent < bytes.size()) {
        const int n =
            ::send(static_cast<SOCKET>(socket), bytes.constData() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n == SOCKET_ERROR || n == 0) {
            SetLastError(static_cast<DWORD>(WSAGetLastError()));
            return false;
        }
        sent += n;
    }
    return true;
}

QString hostAddress(const QString &host)
{
    // The name lookup needs Winsock started in this process (nesting is counted).
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return QString();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *found = nullptr;
    if (GetAddrInfoW(reinterpret_cast<const wchar_t *>(host.utf16()), nullptr, &hints, &found) != 0 || !found)
        return QString();
    wchar_t text[64] = {};
    DWORD size = DWORD(std::size(text));
    const bool ok = WSAAddressToStringW(found->ai_addr, DWORD(found->ai_addrlen), nullptr, text, &size) == 0;
    FreeAddrInfoW(found);
    return ok ? QString::fromWCharArray(text) : QString();
}

QString deviceExample()
{
    return QStringLiteral("\\\\.\\COM12");
}

// libmodbus keeps its handle of a serial device to itself here.
const bool kSeesSerialBytes = false;

int readSerial(int, char *, int)
{
    return -1;
}

bool waitSerial(int, int)
{
    return false;
}

bool drainSerial(int)
{
    return false;
}

} // namespace PortSystem
