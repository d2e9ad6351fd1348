#include "Win32SerialLib.h"

#include "BaudTable.h"
#include "Win32CommCalls.h"
#include "PortSystem.h"

#include <QObject>
#include <QTimer>
#include <QWinEventNotifier>
#include <algorithm>
#include <cstring>
#include <vector>
#include <windows.h>

namespace {

// What a port is watched for: bytes arriving, and line errors.
constexpr DWORD kEventMask = EV_RXCHAR | EV_ERR;
// The first wait on a device watches for line errors alone, so that bytes
// already queued cannot end it.
constexpr DWORD kTrialMask = EV_ERR;
// A write may take the port's write timeout; the driver ends it then with
// what went out, and this much later the write is cancelled.
constexpr DWORD kWriteGraceMs = 50;
// A read returns at once (the read timeouts say so); a driver that holds it
// anyway is given this long before it is cancelled.
constexpr DWORD kReadGraceMs = 20;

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

// Errors with which the system says an open device has gone.
bool deviceGone(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: // an open handle whose device is being removed
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST: return true;
    default: return false;
    }
}

HANDLE newEvent()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Whether an overlapped operation has ended, or ends within ms. Its event,
// not its status, says so: the system sets the event last (its status may
// read as done a moment before), and the event must not be closed before.
bool endsWithin(const OVERLAPPED &ov, DWORD ms)
{
    return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0 && HasOverlappedIoCompleted(&ov);
}

bool isSet(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// How an overlapped operation ended: done, failed (the system's error), or
// kept by a driver that did not end it when cancelled; the system may then
// still write to its OVERLAPPED and its bytes.
enum class End { Done, Failed, Kept };

// An overlapped operation, taken to its end: at once, or within waitMs, else
// cancelled and given Win32SerialLib::kEndMs to end. Never waits longer.
End finish(const Win32CommCalls &calls, HANDLE h, OVERLAPPED &ov, BOOL started, DWORD waitMs, DWORD &count,
           DWORD &error)
{
    count = 0;
    error = started ? ERROR_SUCCESS : GetLastError();
    if (!started && error != ERROR_IO_PENDING)
        return End::Failed;
    if (!endsWithin(ov, waitMs)) {
        calls.cancelIo(h, &ov);
        if (!endsWithin(ov, Win32SerialLib::kEndMs))
            return End::Kept;
    }
    if (GetOverlappedResult(h, &ov, &count, FALSE)) {
        error = ERROR_SUCCESS;
        return End::Done;
    }
    error = GetLastError();
    return error == ERROR_IO_INCOMPLETE ? End::Kept : End::Failed;
}

} // namespace

struct Win32SerialLib::PortIo {
    // Each read and write ends before its call returns, or its driver keeps
    // it: the system may then still write to its OVERLAPPED and its bytes,
    // which is why they are here and not the caller's.
    HANDLE readDone = newEvent();
    HANDLE writeDone = newEvent();
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    std::vector<char> readBytes;
    QByteArray writeBytes;
    // The wait for the port's events (the trial wait, then sio_notify's):
    // out across calls, so its OVERLAPPED stays here.
    HANDLE waitDone = nullptr;
    OVERLAPPED waitOv{};
    DWORD events = 0;
    // A wait is out, or has ended and its end is not yet taken.
    bool armed = false;
    QWinEventNotifier *notifier = nullptr;
    // Stands in for the wait on a port whose waits end by themselves.
    QTimer *nudge = nullptr;

    PortIo() = default;
    PortIo(const PortIo &) = delete;
    PortIo &operator=(const PortIo &) = delete;
    ~PortIo()
    {
        CloseHandle(readDone);
        CloseHandle(writeDone);
        if (waitDone)
            CloseHandle(waitDone);
    }
    bool watching() const { return notifier || nudge; }
    // Operations their driver kept: until each one's event is set, the
    // system may still write to its OVERLAPPED and bytes, and set the event.
    bool readKept = false;
    bool writeKept = false;
    bool waitKept = false;
    bool held() const
    {
        return (readKept && !isSet(readDone)) || (writeKept && !isSet(writeDone)) || (waitKept && !isSet(waitDone));
    }
};

Win32SerialLib::Port::Port() = default;
Win32SerialLib::Port::~Port() = default;
Win32SerialLib::Port::Port(Port &&) = default;
Win32SerialLib::Port &Win32SerialLib::Port::operator=(Port &&) = default;

Win32SerialLib::Win32SerialLib(const Win32CommCalls *calls)
    : m_calls(std::make_unique<Win32CommCalls>(calls ? *calls : Win32CommCalls())),
      m_context(std::make_unique<QObject>())
{
}

Win32SerialLib::~Win32SerialLib()
{
    for (auto &entry : m_ports)
        release(entry.second);
    // What a driver still holds stays where the system may write to it.
    for (auto &io : m_kept)
        if (io->held())
            (void)io.release();
}

void Win32SerialLib::keep(std::unique_ptr<PortIo> io)
{
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), [](const auto &k) { return !k->held(); }), m_kept.end());
    m_kept.push_back(std::move(io));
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
    if (p.io && (p.io->readKept || p.io->writeKept || p.io->waitKept))
        m_unended.insert(p.number);
    // Closed at once, so that the watch can open the port when it is back;
    // whoever asked to be told hears of it.
    release(p);
    p.failed = true;
    tell(p);
}

void Win32SerialLib::release(Port &p)
{
    stopWatch(p);
    if (p.handle)
        CloseHandle(handleOf(p.handle));
    p.handle = nullptr;
    if (p.io && p.io->held())
        keep(std::move(p.io));
    p.io.reset();
    p.lock.reset();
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
    m_unended.erase(port);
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
    // Overlapped, so that a wait for the port's events can be out while it
    // is read and written.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_openErrors[port] = openFailure(device);
        return SioFailed;
    }
    Port p;
    p.number = port;
    p.device = device;
    p.serial = ++m_nextSerial;
    p.lock = std::move(lock);
    p.handle = h;
    p.io = std::make_unique<PortIo>();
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
    release(it->second);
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
    HANDLE h = handleOf(p->handle);
    // An unplugged adapter fails both calls; a line error (framing, parity,
    // overrun) only sets flags, which this clears.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!m_calls->clearError(h, &errors, &stat)) {
        markLost(*p);
        return 0;
    }
    PortIo &io = *p->io;
    io.readOv = OVERLAPPED{};
    io.readOv.hEvent = io.readDone;
    ResetEvent(io.readDone);
    io.readBytes.resize(size_t(len));
    DWORD got = 0;
    DWORD error = 0;
    const BOOL started = m_calls->read(h, io.readBytes.data(), DWORD(len), nullptr, &io.readOv);
    const End end = finish(*m_calls, h, io.readOv, started, kReadGraceMs, got, error);
    io.readKept = end == End::Kept;
    if (end == End::Kept || (end == End::Failed && error != ERROR_OPERATION_ABORTED)) {
        markLost(*p);
        return 0;
    }
    std::memcpy(buf, io.readBytes.data(), size_t(got));
    // The caller has read what the last notice was about: the next wait
    // may start.
    if (p->io->notifier && !p->io->armed)
        arm(*p);
    return int(got);
}

int Win32SerialLib::sio_write(int port, const char *buf, int len)
{
    Port *p = live(port);
    if (!p || len <= 0)
        return 0;
    HANDLE h = handleOf(p->handle);
    PortIo &io = *p->io;
    io.writeOv = OVERLAPPED{};
    io.writeOv.hEvent = io.writeDone;
    ResetEvent(io.writeDone);
    io.writeBytes = QByteArray(buf, len);
    DWORD put = 0;
    DWORD error = 0;
    const BOOL started = m_calls->write(h, io.writeBytes.constData(), DWORD(len), nullptr, &io.writeOv);
    const DWORD waitMs = DWORD(p->writeTimeoutMs > 0 ? p->writeTimeoutMs : 1) + kWriteGraceMs;
    const End end = finish(*m_calls, h, io.writeOv, started, waitMs, put, error);
    io.writeKept = end == End::Kept;
    // A write that ran out of time (Wine says so when nothing went out) or
    // was cancelled for it leaves the port as it was.
    if (end == End::Kept || (end == End::Failed && error != ERROR_TIMEOUT && error != ERROR_SEM_TIMEOUT &&
                             error != ERROR_OPERATION_ABORTED)) {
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

bool Win32SerialLib::sio_lostUnended(int port) const
{
    return m_unended.count(port) > 0;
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

DeviceIdentity Win32SerialLib::sio_identity(int port) const
{
    return PortSystem::identify(m_map.devicePath(port));
}

bool Win32SerialLib::sio_notify(int port, PortEvent onEvent)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return false;
    Port &p = it->second;
    if (!onEvent) {
        p.onEvent = nullptr;
        if (!stopWatch(p))
            markLost(p);
        return true;
    }
    if (!live(port))
        return false;
    if (p.io->watching()) {
        p.onEvent = std::move(onEvent);
        return true;
    }
    if (!waitsHold(p))
        return false;
    p.onEvent = std::move(onEvent);
    startWatch(p);
    return true;
}

bool Win32SerialLib::waitsHold(Port &p)
{
    const auto known = m_waitsHold.find(p.device);
    if (known != m_waitsHold.end())
        return known->second;
    // One wait, watched for a while: a driver that tells of events keeps it
    // out until one comes; Wine on a pseudo-terminal ends it by itself.
    HANDLE h = handleOf(p.handle);
    PortIo &io = *p.io;
    bool holds = false;
    if (m_calls->setMask(h, kTrialMask)) {
        if (!io.waitDone)
            io.waitDone = newEvent();
        io.waitOv = OVERLAPPED{};
        io.waitOv.hEvent = io.waitDone;
        io.events = 0;
        ResetEvent(io.waitDone);
        if (m_calls->waitEvent(h, &io.events, &io.waitOv)) {
            holds = true; // ended at once by an event: the driver tells
        } else if (GetLastError() == ERROR_IO_PENDING) {
            if (endsWithin(io.waitOv, kWaitTrialMs)) {
                // Ended by an event, the driver tells; ended in error, it cannot.
                DWORD n = 0;
                holds = GetOverlappedResult(h, &io.waitOv, &n, FALSE);
            } else if (endWait(p)) {
                holds = true;
            } else {
                // A driver that keeps a wait it is told to end would hold
                // every close: its device is polled from now on, and this
                // open is lost.
                io.waitKept = true;
                m_waitsHold[p.device] = false;
                markLost(p);
                return false;
            }
        }
    }
    // A device that failed meanwhile says nothing about its driver.
    DWORD errors = 0;
    COMSTAT stat{};
    if (holds || m_calls->clearError(h, &errors, &stat))
        m_waitsHold[p.device] = holds;
    return holds;
}

void Win32SerialLib::startWatch(Port &p)
{
    PortIo &io = *p.io;
    // Watched from unset: the first wait's end is taken already.
    if (!io.waitDone)
        io.waitDone = newEvent();
    else
        ResetEvent(io.waitDone);
    io.notifier = new QWinEventNotifier(io.waitDone, m_context.get());
    const int port = p.number;
    const quint64 serial = p.serial;
    QObject::connect(io.notifier, &QWinEventNotifier::activated, io.notifier,
                     [this, port, serial] { waitEnded(port, serial); });
    if (!m_calls->setMask(handleOf(p.handle), kEventMask)) {
        waitFailed(p, GetLastError());
        return;
    }
    arm(p);
}

bool Win32SerialLib::endWait(Port &p)
{
    PortIo &io = *p.io;
    HANDLE h = handleOf(p.handle);
    // New events end the wait that is out, and are all that ends it under
    // Wine on a UART (whose cancel of a wait never completes); the cancel is
    // for a driver that does not end it so.
    m_calls->setMask(h, 0);
    if (endsWithin(io.waitOv, kEndMs))
        return true;
    m_calls->cancelIo(h, &io.waitOv);
    return endsWithin(io.waitOv, kEndMs);
}

bool Win32SerialLib::stopWatch(Port &p)
{
    if (!p.io)
        return true;
    PortIo &io = *p.io;
    if (io.notifier) {
        // Stopped before the wait is ended, so that the end this causes is
        // never seen: Wine's thread pool may still call a wait stopped just
        // as its event was set, on a notifier gone by then. This may run
        // inside the notifier's own signal: it is disabled now (which also
        // waits out its thread pool's look at waitDone) and deleted later.
        io.notifier->setEnabled(false);
        io.notifier->deleteLater();
        io.notifier = nullptr;
    }
    bool ended = true;
    if (io.armed) {
        // The system writes to waitOv until the wait has ended; one its
        // driver keeps is kept with the port's PortIo (release).
        ended = endWait(p);
        io.waitKept = !ended;
        io.armed = false;
    }
    if (io.nudge) {
        io.nudge->stop();
        io.nudge->deleteLater();
        io.nudge = nullptr;
    }
    if (io.waitDone && !io.waitKept) {
        CloseHandle(io.waitDone);
        io.waitDone = nullptr;
    }
    return ended;
}

void Win32SerialLib::arm(Port &p)
{
    PortIo &io = *p.io;
    HANDLE h = handleOf(p.handle);
    io.waitOv = OVERLAPPED{};
    io.waitOv.hEvent = io.waitDone;
    io.events = 0;
    ResetEvent(io.waitDone);
    if (m_calls->waitEvent(h, &io.events, &io.waitOv)) {
        // Ended at once; its end is taken from the message loop all the same.
        io.armed = true;
        SetEvent(io.waitDone);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        io.armed = true;
    } else {
        waitFailed(p, GetLastError());
        return;
    }
    // Bytes that came after the caller's last read and before this wait
    // need not end it (a driver may count only what arrives during a wait):
    // the queue tells of them.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!m_calls->clearError(h, &errors, &stat))
        markLost(p);
    else if (stat.cbInQue > 0)
        tell(p);
}

void Win32SerialLib::waitEnded(int port, quint64 serial)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.serial != serial || !it->second.io || !it->second.io->armed)
        return;
    Port &p = it->second;
    PortIo &io = *p.io;
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(handleOf(p.handle), &io.waitOv, &n, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return;
    io.armed = false;
    ResetEvent(io.waitDone);
    if (!ok) {
        waitFailed(p, error);
        return;
    }
    // The next wait starts with the caller's next read, which this notice
    // brings about.
    tell(p);
}

void Win32SerialLib::waitFailed(Port &p, unsigned long error)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (deviceGone(error) || !m_calls->clearError(handleOf(p.handle), &errors, &stat)) {
        markLost(p);
        return;
    }
    // A port that still answers ended the wait by itself, or takes none:
    // its waits do not hold after all, and it is told every poll period.
    m_waitsHold[p.device] = false;
    stopWatch(p);
    startNudge(p);
    tell(p);
}

void Win32SerialLib::startNudge(Port &p)
{
    PortIo &io = *p.io;
    io.nudge = new QTimer(m_context.get());
    io.nudge->setInterval(kNudgeMs);
    const int port = p.number;
    const quint64 serial = p.serial;
    QObject::connect(io.nudge, &QTimer::timeout, io.nudge, [this, port, serial] { deliver(port, serial); });
    io.nudge->start();
}

void Win32SerialLib::tell(Port &p)
{
    if (!p.onEvent || p.noticePosted)
        return;
    // Delivered from the message loop: never inside a call of this library,
    // and never to a port closed (or opened anew) meanwhile.
    p.noticePosted = true;
    const int port = p.number;
    const quint64 serial = p.serial;
    QMetaObject::invokeMethod(m_context.get(), [this, port, serial] { deliver(port, serial); }, Qt::QueuedConnection);
}

void Win32SerialLib::deliver(int port, quint64 serial)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.serial != serial)
        return;
    it->second.noticePosted = false;
    // A copy: the call may close the port, or ask for another function.
    const PortEvent onEvent = it->second.onEvent;
    if (onEvent)
        onEvent();
}
