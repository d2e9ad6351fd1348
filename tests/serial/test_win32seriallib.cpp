// The Windows port layer and serial library: the ports the system has and
// their numbering, the names they are opened by and why an open failed, and
// the news of an open port against a driver the test plays. A live port is
// tried end to end under tests/windows, against the simulated module.

#include "PortMap.h"
#include "PortSystem.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "Win32CommCalls.h"
#include "Win32SerialLib.h"

#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

using Section = QMap<QString, QString>;
using Entries = QMap<int, QString>; // port number → device; "" for none
Q_DECLARE_METATYPE(Section)
Q_DECLARE_METATYPE(Entries)

namespace {

// Ports as serial drivers announce them: values of HARDWARE\DEVICEMAP\SERIALCOMM.
const wchar_t *const kAnnounced[][2] = {{L"\\Device\\VK83Test0", L"COM12"}, {L"\\Device\\VK83Test1", L"COM250"}};

bool announce(bool on)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &v : kAnnounced) {
        if (on)
            ok &= RegSetValueExW(key, v[0], 0, REG_SZ, reinterpret_cast<const BYTE *>(v[1]),
                                 DWORD((wcslen(v[1]) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        else
            RegDeleteValueW(key, v[0]);
    }
    RegCloseKey(key);
    return ok;
}

// Set-up calls that succeed, or fail as the named one does.
const char *g_failing = "";
BOOL WINAPI fakeGetState(HANDLE, LPDCB dcb)
{
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}
BOOL answer(const char *call)
{
    if (qstrcmp(g_failing, call) != 0)
        return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
BOOL WINAPI fakeSetState(HANDLE, LPDCB)
{
    return answer("SetCommState");
}
BOOL WINAPI fakeSetupQueues(HANDLE, DWORD, DWORD)
{
    return answer("SetupComm");
}
BOOL WINAPI fakeSetTimeouts(HANDLE, LPCOMMTIMEOUTS)
{
    return answer("SetCommTimeouts");
}

// A driver the test plays for an open port: the bytes it holds, the wait for
// events that the library has out, and whether its device is still there.
struct FakeLine {
    enum class Waits { Hold, EndByThemselves, EndAtOnce, Refused };
    // How the driver ends an operation it is asked to cancel: at once, a
    // little later (within the library's bound), long after it, or never.
    enum class Cancel { AtOnce, Late, TooLate, Never };
    Waits waits = Waits::Hold;
    Cancel cancel = Cancel::AtOnce;
    // New events end the wait that is out (as Windows documents, and as
    // Wine does on a UART, whose cancel of a wait never completes).
    bool maskEndsWait = false;
    // Reads and writes stay out until cancelled (Wine's reads on a UART,
    // a line that takes nothing).
    bool readsHold = false;
    bool writesHold = false;
    LPOVERLAPPED read = nullptr;
    LPOVERLAPPED write = nullptr;
    bool maskRefused = false;
    bool gone = false;
    QByteArray queue;
    // Bytes that arrive just after the next read has taken the queue.
    QByteArray arriveAfterRead;
    LPOVERLAPPED wait = nullptr;
    LPDWORD waitEvents = nullptr;
    DWORD mask = 0;
    int waitsStarted = 0;
    int masksSet = 0;
    int cancels = 0;
    // A wait started while another was out, which a driver refuses.
    int overlappingWaits = 0;
};
FakeLine g_line;

constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
// What a handle of a device being removed gets (ERROR_ACCESS_DENIED).
constexpr ULONG_PTR kStatusDeletePending = 0xC0000056;

void complete(LPOVERLAPPED ov, ULONG_PTR status, ULONG_PTR count)
{
    ov->InternalHigh = count;
    ov->Internal = status;
    SetEvent(ov->hEvent);
}

// Ends the wait that is out, as the driver does when something happens.
void endWait(ULONG_PTR status, DWORD events)
{
    const LPOVERLAPPED ov = std::exchange(g_line.wait, nullptr);
    if (!ov)
        return;
    *g_line.waitEvents = events;
    complete(ov, status, status == kStatusSuccess ? sizeof(DWORD) : 0);
}

BOOL WINAPI fakeWaitEvent(HANDLE, LPDWORD events, LPOVERLAPPED ov)
{
    ++g_line.waitsStarted;
    if (g_line.wait)
        ++g_line.overlappingWaits;
    switch (g_line.waits) {
    case FakeLine::Waits::Refused: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    case FakeLine::Waits::EndAtOnce:
        *events = EV_RXCHAR;
        complete(ov, kStatusSuccess, sizeof(DWORD));
        return TRUE;
    case FakeLine::Waits::Hold:
    case FakeLine::Waits::EndByThemselves: break;
    }
    ov->Internal = kStatusPending;
    g_line.wait = ov;
    g_line.waitEvents = events;
    if (g_line.waits == FakeLine::Waits::EndByThemselves)
        endWait(kStatusCancelled, 0);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}
// The driver's late end of a cancelled operation, from its own thread (the
// library waits on the test's thread meanwhile).
void completeLater(LPOVERLAPPED ov, int ms)
{
    std::thread([ov, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        complete(ov, kStatusCancelled, 0);
    }).detach();
}
constexpr int kLateMs = int(Win32SerialLib::kEndMs) / 4;
constexpr int kTooLateMs = int(Win32SerialLib::kEndMs) * 2;

BOOL WINAPI fakeCancelIo(HANDLE, LPOVERLAPPED ov)
{
    ++g_line.cancels;
    LPOVERLAPPED *out = !ov                  ? nullptr
                        : ov == g_line.wait  ? &g_line.wait
                        : ov == g_line.read  ? &g_line.read
                        : ov == g_line.write ? &g_line.write
                                             : nullptr;
    if (!out) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    switch (g_line.cancel) {
    case FakeLine::Cancel::AtOnce:
        if (out == &g_line.wait)
            *g_line.waitEvents = 0;
        complete(std::exchange(*out, nullptr), kStatusCancelled, 0);
        break;
    case FakeLine::Cancel::Late: completeLater(std::exchange(*out, nullptr), kLateMs); break;
    case FakeLine::Cancel::TooLate: completeLater(std::exchange(*out, nullptr), kTooLateMs); break;
    case FakeLine::Cancel::Never: break;
    }
    return TRUE;
}
BOOL WINAPI fakeSetMask(HANDLE, DWORD mask)
{
    ++g_line.masksSet;
    if (g_line.maskRefused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_line.mask = mask;
    if (g_line.maskEndsWait)
        endWait(kStatusSuccess, 0);
    return TRUE;
}
BOOL WINAPI fakeClearError(HANDLE, LPDWORD errors, LPCOMSTAT stat)
{
    if (g_line.gone) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = DWORD(g_line.queue.size());
    }
    return TRUE;
}
BOOL WINAPI fakeRead(HANDLE, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov)
{
    if (g_line.gone) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    if (g_line.readsHold && g_line.queue.isEmpty()) {
        ov->Internal = kStatusPending;
        g_line.read = ov;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    const int n = qMin(int(len), int(g_line.queue.size()));
    memcpy(buf, g_line.queue.constData(), size_t(n));
    g_line.queue.remove(0, n);
    g_line.queue += std::exchange(g_line.arriveAfterRead, QByteArray());
    if (got)
        *got = DWORD(n);
    complete(ov, kStatusSuccess, ULONG_PTR(n));
    return TRUE;
}

BOOL WINAPI fakeWrite(HANDLE, LPCVOID, DWORD len, LPDWORD put, LPOVERLAPPED ov)
{
    if (g_line.writesHold) {
        ov->Internal = kStatusPending;
        g_line.write = ov;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (put)
        *put = len;
    complete(ov, kStatusSuccess, len);
    return TRUE;
}

// The system's calls, with the set-up taken and the port driven by g_line;
// its device is \\.\NUL, which opens and takes writes.
Win32CommCalls playedDriver()
{
    Win32CommCalls calls;
    calls.getState = fakeGetState;
    calls.setState = fakeSetState;
    calls.setupQueues = fakeSetupQueues;
    calls.setTimeouts = fakeSetTimeouts;
    calls.clearError = fakeClearError;
    calls.read = fakeRead;
    calls.write = fakeWrite;
    calls.setMask = fakeSetMask;
    calls.waitEvent = fakeWaitEvent;
    calls.cancelIo = fakeCancelIo;
    return calls;
}

constexpr int kPlayedPort = 5;

// Opens the port the played driver drives.
bool openPlayed(Win32SerialLib &lib)
{
    SettingsStore::SaveSetting("Ports", QStringLiteral("COM%1").arg(kPlayedPort), "\\\\.\\NUL");
    lib.refreshPorts();
    return lib.sio_open(kPlayedPort) == 0;
}

// Long enough for a notice on its way to arrive; nothing here should.
constexpr int kQuietMs = 300;

// How a port stops telling its news.
enum class Stop { Closed, ClosedWithNoticeOnItsWay, EmptyFunction, ClosedByItsNotice, LibraryGone };

// The operation a driver is asked to end.
enum class Op { TrialWait, Watch, Read, Write };

} // namespace
Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(FakeLine::Cancel)

class TestWin32SerialLib : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        QVERIFY(announce(true));
    }
    void cleanupTestCase() { announce(false); }
    void init()
    {
        TestEnv::resetSettings();
        g_line = FakeLine();
    }
    void cleanup() { QCOMPARE(g_line.overlappingWaits, 0); }

    void numbering_data()
    {
        QTest::addColumn<Section>("ports");
        QTest::addColumn<Entries>("expected");
        QTest::newRow("the ports the system has, as it numbers them")
            << Section{} << Entries{{12, "COM12"}, {250, "COM250"}, {233, ""}, {256, ""}, {0, ""}};
        QTest::newRow("an entry names another device for its number")
            << Section{{"COM3", "\\\\.\\COM12"}, {"com4", "COM9"}}
            << Entries{{3, "\\\\.\\COM12"}, {4, "COM9"}, {12, "COM12"}, {240, ""}};
        QTest::newRow("only listed entries")
            << Section{{"OnlyListed", "true"}, {"COM7", "COM20"}} << Entries{{1, ""}, {7, "COM20"}, {20, ""}};
        QTest::newRow("keys that are no port number are left out")
            << Section{{"OnlyListed", "yes"}, {"COM0", "COM1"}, {"COM256", "COM2"}, {"COMx", "COM3"}, {"COM5", " "}}
            << Entries{{0, ""}, {5, ""}, {256, ""}};
    }
    void numbering()
    {
        QFETCH(Section, ports);
        QFETCH(Entries, expected);
        for (auto it = ports.cbegin(); it != ports.cend(); ++it)
            SettingsStore::SaveSetting("Ports", it.key(), it.value());
        if (!ports.contains("OnlyListed"))
            SettingsStore::DeleteSetting("Ports", "OnlyListed");
        Win32SerialLib lib;
        lib.refreshPorts();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(lib.sio_devicePath(it.key()), it.value());
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("opened"); // what CreateFileW is given for the device
        QTest::newRow("COM3") << "COM3" << 3 << "\\\\.\\COM3";
        QTest::newRow("com12, two digits") << "com12" << 12 << "\\\\.\\COM12";
        QTest::newRow("Windows' own spelling") << "\\\\.\\COM12" << 12 << "\\\\.\\COM12";
        // Not listed, yet tried by its open, which tells why it fails.
        QTest::newRow("a number the system does not list") << "COM233" << 233 << "\\\\.\\COM233";
        QTest::newRow("another device") << "\\\\.\\CNCA0" << -1 << "\\\\.\\CNCA0";
        QTest::newRow("COM alone") << "COM" << -1 << "COM";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QFETCH(QString, opened);
        QCOMPARE(PortMap::portNumber(name), number);
        SettingsStore::DeleteSetting("Ports", "OnlyListed"); // every COMn counts
        PortMap map;
        map.rebuild();
        const PortMap::Named named = map.resolve(name);
        QCOMPARE(named.number, number);
        QCOMPARE(PortSystem::openName(named.device), opened);
    }

    void openFailure_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("hasSystemText");
        QTest::newRow("no such port") << "COM250" << int(PortProblem::Missing) << false;
        QTest::newRow("no such device") << "\\\\.\\VK83NOSUCHDEVICE" << int(PortProblem::Missing) << false;
        // A device that opens but is no serial line: the system's own words.
        QTest::newRow("not a serial line") << "\\\\.\\NUL" << int(PortProblem::Other) << true;
    }
    void openFailure()
    {
        QFETCH(QString, device);
        QFETCH(int, reason);
        QFETCH(bool, hasSystemText);
        SettingsStore::SaveSetting("Ports", "COM5", device);
        Win32SerialLib lib;
        lib.refreshPorts();
        QVERIFY(lib.sio_open(5) != 0);
        const SioOpenError e = lib.sio_openError(5);
        QCOMPARE(int(e.reason), reason);
        QCOMPARE(!e.systemText.isEmpty(), hasSystemText);
        // Nothing is left open, and a number with no device is no port at all.
        QVERIFY(!lib.sio_lost(5));
        char c = 0;
        QCOMPARE(lib.sio_read(5, &c, 1), 0);
        QVERIFY(lib.sio_open(6) != 0);
        QCOMPARE(int(lib.sio_openError(6).reason), int(PortProblem::None));
    }

    // A port that takes the handle but not the line's set-up is no open port.
    void setUpRefused_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("all taken") << "";
        QTest::newRow("line settings") << "SetCommState";
        QTest::newRow("queue sizes") << "SetupComm";
        QTest::newRow("timeouts") << "SetCommTimeouts";
    }
    void setUpRefused()
    {
        QFETCH(QString, failing);
        const QByteArray name = failing.toLatin1();
        g_failing = name.constData();
        Win32CommCalls calls;
        calls.getState = fakeGetState;
        calls.setState = fakeSetState;
        calls.setupQueues = fakeSetupQueues;
        calls.setTimeouts = fakeSetTimeouts;
        SettingsStore::SaveSetting("Ports", "COM5", "\\\\.\\NUL"); // a device that opens
        Win32SerialLib lib(&calls);
        lib.refreshPorts();
        const int rc = lib.sio_open(5);
        g_failing = "";
        if (failing.isEmpty()) {
            QCOMPARE(rc, 0);
            return;
        }
        QVERIFY(rc != 0);
        const SioOpenError e = lib.sio_openError(5);
        QCOMPARE(int(e.reason), int(PortProblem::Other));
        QVERIFY2(!e.systemText.isEmpty(), "the system's reason is kept");
        char c = 0;
        QCOMPARE(lib.sio_read(5, &c, 1), 0);
    }

    // The news of an open port: told once its driver ends the wait, and
    // waited for again once the bytes have been read.
    void notifyTellsOfBytes()
    {
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QElapsedTimer sinceEvent;
        qint64 toldAfterUs = -1;
        // The message loop as a program runs it, for the figures: a quiet
        // second in it, and how often it woke (the second's own timer among
        // them), with no wait out and with one.
        QEventLoop loop;
        const auto quietSecondWakes = [&] {
            int wakes = 0;
            const QMetaObject::Connection counting =
                connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakes; });
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            loop.exec();
            disconnect(counting);
            return wakes;
        };
        const int wakesWithoutWait = quietSecondWakes();
        QVERIFY(lib.sio_notify(kPlayedPort, [&] {
            if (++told == 1)
                toldAfterUs = sinceEvent.nsecsElapsed() / 1000;
            loop.quit();
        }));
        QCOMPARE(g_line.mask, DWORD(EV_RXCHAR | EV_ERR));
        QVERIFY2(g_line.wait, "a wait is out");
        const int wakesWithWait = quietSecondWakes();
        QCOMPARE(told, 0);
        // Writes go out while the wait is out.
        QCOMPARE(lib.sio_write(kPlayedPort, "\x01\x03", 2), 2);

        g_line.queue = QByteArray("\x01\x03\x02", 3);
        sinceEvent.start();
        endWait(kStatusSuccess, EV_RXCHAR);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(told, 1);
        qInfo("FIGURE: a quiet second: the message loop woke %d time(s) with no wait out, %d with one (and 0 "
              "notices); from the driver's end of the wait to the notice: %lld us",
              wakesWithoutWait, wakesWithWait, toldAfterUs);
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 1);
        QVERIFY2(!g_line.wait, "no wait before the bytes are read");
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 3);
        QVERIFY2(g_line.wait, "the read starts the next wait");
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 0);
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 1);

        // A line error is news too.
        endWait(kStatusSuccess, EV_ERR);
        QVERIFY(QTest::qWaitFor([&] { return told == 2; }, 5000));
        QVERIFY(!lib.sio_lost(kPlayedPort));
    }

    // Bytes that come between a read and the next wait do not end that wait
    // on every driver; they are news all the same.
    void notifyTellsOfBytesBeforeTheNextWait()
    {
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QVERIFY(lib.sio_notify(kPlayedPort, [&] { ++told; }));
        g_line.queue = "ab";
        endWait(kStatusSuccess, EV_RXCHAR);
        QVERIFY(QTest::qWaitFor([&] { return told == 1; }, 5000));

        g_line.arriveAfterRead = "c";
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 2);
        QVERIFY2(g_line.wait, "the driver holds the next wait");
        QVERIFY(QTest::qWaitFor([&] { return told == 2; }, 5000));
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 1);
        QCOMPARE(buf[0], 'c');
    }

    // A driver that ends every wait at once (an event left from before):
    // one notice per read, not a stream of them.
    void notifyWithWaitsThatEndAtOnce()
    {
        g_line.waits = FakeLine::Waits::EndAtOnce;
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QVERIFY(lib.sio_notify(kPlayedPort, [&] { ++told; }));
        QVERIFY(QTest::qWaitFor([&] { return told == 1; }, 5000));
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 1);
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 0);
        QVERIFY(QTest::qWaitFor([&] { return told == 2; }, 5000));
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 2);
    }

    // A port whose driver cannot tell is polled: sio_notify says so, and
    // the driver is asked once per device.
    void notifyRefused_data()
    {
        QTest::addColumn<int>("waits");
        QTest::addColumn<bool>("maskRefused");
        QTest::newRow("the wait is refused") << int(FakeLine::Waits::Refused) << false;
        QTest::newRow("waits end by themselves (Wine on a pseudo-terminal)")
            << int(FakeLine::Waits::EndByThemselves) << false;
        QTest::newRow("the events are refused") << int(FakeLine::Waits::Hold) << true;
    }
    void notifyRefused()
    {
        QFETCH(int, waits);
        QFETCH(bool, maskRefused);
        g_line.waits = FakeLine::Waits(waits);
        g_line.maskRefused = maskRefused;
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QVERIFY(!lib.sio_notify(kPlayedPort, [&] { ++told; }));
        QVERIFY2(!g_line.wait, "no wait is left out");
        g_line.queue = "x";
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 1);
        QVERIFY(!lib.sio_lost(kPlayedPort));
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 0);

        const int waitsStarted = g_line.waitsStarted;
        const int masksSet = g_line.masksSet;
        QCOMPARE(lib.sio_close(kPlayedPort), 0);
        QCOMPARE(lib.sio_open(kPlayedPort), 0);
        QVERIFY(!lib.sio_notify(kPlayedPort, [&] { ++told; }));
        QCOMPARE(g_line.waitsStarted, waitsStarted);
        QCOMPARE(g_line.masksSet, masksSet);
    }

    // A device that goes while the wait is out: the caller is told, and
    // sio_lost says why.
    void notifyTellsOfALostDevice_data()
    {
        QTest::addColumn<quint64>("status");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("wait cancelled, device unreachable") << quint64(kStatusCancelled) << true;
        QTest::newRow("wait failed on a device being removed") << quint64(kStatusDeletePending) << false;
    }
    void notifyTellsOfALostDevice()
    {
        QFETCH(quint64, status);
        QFETCH(bool, unreachable);
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QVERIFY(lib.sio_notify(kPlayedPort, [&] { ++told; }));
        g_line.gone = unreachable;
        endWait(ULONG_PTR(status), 0);
        QVERIFY(QTest::qWaitFor([&] { return told > 0; }, 5000));
        QVERIFY(lib.sio_lost(kPlayedPort));
        QVERIFY(!g_line.wait);
        g_line.gone = false;
        g_line.queue = "x";
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 0);
        QTest::qWait(kQuietMs);
        QCOMPARE(told, 1);

        // The device back, its port tells again: its driver was not to blame.
        QCOMPARE(lib.sio_close(kPlayedPort), 0);
        QCOMPARE(lib.sio_open(kPlayedPort), 0);
        QVERIFY(lib.sio_notify(kPlayedPort, [&] { ++told; }));
        QVERIFY(g_line.wait);
    }

    // However the news stops, the wait is ended before the library lets go
    // of it, and nothing is told after.
    void notifyStops_data()
    {
        QTest::addColumn<Stop>("stop");
        QTest::addColumn<int>("expectedTold");
        QTest::newRow("port closed") << Stop::Closed << 0;
        QTest::newRow("port closed with a notice on its way") << Stop::ClosedWithNoticeOnItsWay << 0;
        QTest::newRow("an empty function") << Stop::EmptyFunction << 0;
        QTest::newRow("port closed by its own notice") << Stop::ClosedByItsNotice << 1;
        QTest::newRow("library gone") << Stop::LibraryGone << 0;
    }
    void notifyStops()
    {
        QFETCH(Stop, stop);
        QFETCH(int, expectedTold);
        const Win32CommCalls calls = playedDriver();
        auto lib = std::make_unique<Win32SerialLib>(&calls);
        QVERIFY(openPlayed(*lib));
        if (stop == Stop::ClosedWithNoticeOnItsWay)
            g_line.queue = "x"; // told of at once
        int told = 0;
        QVERIFY(lib->sio_notify(kPlayedPort, [&] {
            ++told;
            if (stop == Stop::ClosedByItsNotice)
                lib->sio_close(kPlayedPort);
        }));
        QVERIFY(g_line.wait);
        switch (stop) {
        case Stop::Closed:
        case Stop::ClosedWithNoticeOnItsWay: QCOMPARE(lib->sio_close(kPlayedPort), 0); break;
        case Stop::EmptyFunction: QVERIFY(lib->sio_notify(kPlayedPort, {})); break;
        case Stop::ClosedByItsNotice:
            g_line.queue = "x";
            endWait(kStatusSuccess, EV_RXCHAR);
            QVERIFY(QTest::qWaitFor([&] { return told > 0; }, 5000));
            break;
        case Stop::LibraryGone: lib.reset(); break;
        }
        QVERIFY2(!g_line.wait, "the wait has ended");
        g_line.queue = "y";
        if (lib) {
            char buf[16];
            lib->sio_read(kPlayedPort, buf, sizeof buf);
            QVERIFY2(!g_line.wait, "a read starts no wait");
            QVERIFY(!lib->sio_lost(kPlayedPort));
        }
        QTest::qWait(kQuietMs);
        QCOMPARE(told, expectedTold);
    }

    // A port whose waits begin to end by themselves after sio_notify said
    // yes is told of every poll period, and its device is polled from then on.
    void notifyFallsBackToPolling()
    {
        const Win32CommCalls calls = playedDriver();
        Win32SerialLib lib(&calls);
        QVERIFY(openPlayed(lib));
        int told = 0;
        QVERIFY(lib.sio_notify(kPlayedPort, [&] { ++told; }));
        g_line.waits = FakeLine::Waits::EndByThemselves;
        endWait(kStatusCancelled, 0);
        QVERIFY(QTest::qWaitFor([&] { return told >= 4; }, 5000));
        const int waitsStarted = g_line.waitsStarted;
        char buf[16];
        QCOMPARE(lib.sio_read(kPlayedPort, buf, sizeof buf), 0);
        QTest::qWait(Win32SerialLib::kNudgeMs * 2);
        QCOMPARE(g_line.waitsStarted, waitsStarted);
        QVERIFY(!lib.sio_lost(kPlayedPort));

        QCOMPARE(lib.sio_close(kPlayedPort), 0);
        const int toldBefore = told;
        QTest::qWait(kQuietMs);
        QCOMPARE(told, toldBefore);
        QCOMPARE(lib.sio_open(kPlayedPort), 0);
        QVERIFY(!lib.sio_notify(kPlayedPort, [&] { ++told; }));
        QCOMPARE(g_line.waitsStarted, waitsStarted);
    }

    // Every operation the library has out ends within its bound, however the
    // driver takes the cancel; one it keeps closes the port as lost, and its
    // late end writes only to memory the library still holds.
    void driverEndsOperations_data()
    {
        using C = FakeLine::Cancel;
        QTest::addColumn<Op>("op");
        QTest::addColumn<C>("cancel");
        QTest::addColumn<bool>("maskEndsWait");
        QTest::addColumn<bool>("lost");
        QTest::newRow("first wait, ended by new events; cancel never completes (Wine on a UART)")
            << Op::TrialWait << C::Never << true << false;
        QTest::newRow("first wait, cancelled at once") << Op::TrialWait << C::AtOnce << false << false;
        QTest::newRow("first wait, cancel completes late") << Op::TrialWait << C::Late << false << false;
        QTest::newRow("first wait, cancel never completes") << Op::TrialWait << C::Never << false << true;
        QTest::newRow("first wait, cancel completes after the bound") << Op::TrialWait << C::TooLate << false << true;
        QTest::newRow("watch stopped, ended by new events") << Op::Watch << C::Never << true << false;
        QTest::newRow("watch stopped, cancel completes late") << Op::Watch << C::Late << false << false;
        QTest::newRow("watch stopped, cancel never completes") << Op::Watch << C::Never << false << true;
        QTest::newRow("watch stopped, cancel completes after the bound") << Op::Watch << C::TooLate << false << true;
        QTest::newRow("read held, cancelled at once (Wine on a UART)") << Op::Read << C::AtOnce << false << false;
        QTest::newRow("read held, cancel completes late") << Op::Read << C::Late << false << false;
        QTest::newRow("read held, new events do not end a read") << Op::Read << C::Never << true << true;
        QTest::newRow("read held, cancel completes after the bound") << Op::Read << C::TooLate << false << true;
        QTest::newRow("write held, cancelled at once") << Op::Write << C::AtOnce << false << false;
        QTest::newRow("write held, cancel completes late") << Op::Write << C::Late << false << false;
        QTest::newRow("write held, cancel never completes") << Op::Write << C::Never << false << true;
    }
    void driverEndsOperations()
    {
        QFETCH(Op, op);
        QFETCH(FakeLine::Cancel, cancel);
        QFETCH(bool, maskEndsWait);
        QFETCH(bool, lost);
        const Win32CommCalls calls = playedDriver();
        auto lib = std::make_unique<Win32SerialLib>(&calls);
        QVERIFY(openPlayed(*lib));
        int told = 0;
        const auto listen = [&] { ++told; };
        if (op == Op::Watch) {
            QVERIFY(lib->sio_notify(kPlayedPort, listen));
            QVERIFY(g_line.wait);
        }
        g_line.cancel = cancel;
        g_line.maskEndsWait = maskEndsWait;
        g_line.readsHold = op == Op::Read;
        g_line.writesHold = op == Op::Write;
        char buf[16];
        QElapsedTimer t;
        t.start();
        switch (op) {
        case Op::TrialWait: QCOMPARE(lib->sio_notify(kPlayedPort, listen), !lost); break;
        case Op::Watch: QVERIFY(lib->sio_notify(kPlayedPort, {})); break;
        case Op::Read: QCOMPARE(lib->sio_read(kPlayedPort, buf, sizeof buf), 0); break;
        case Op::Write: QCOMPARE(lib->sio_write(kPlayedPort, "\x01\x03", 2), lost ? int(SioFailed) : 0); break;
        }
        qInfo("FIGURE: %s: the call returned after %lld ms", QTest::currentDataTag(), t.elapsed());
        QCOMPARE(lib->sio_lost(kPlayedPort), lost);
        // Why, also once the caller has closed it.
        QCOMPARE(lib->sio_lostUnended(kPlayedPort), lost);
        if (!lost) {
            // Ended, and the port goes on: only the watch a first wait
            // allowed is out.
            QVERIFY(!g_line.read && !g_line.write);
            QCOMPARE(bool(g_line.wait), op == Op::TrialWait);
        } else {
            // Closed, as a pulled adapter is: nothing read or written.
            g_line.readsHold = g_line.writesHold = false;
            g_line.queue = "x";
            QCOMPARE(lib->sio_read(kPlayedPort, buf, sizeof buf), 0);
            QCOMPARE(lib->sio_write(kPlayedPort, "x", 1), 0);
        }
        // The driver's late end lands while the library, or what it left, holds it.
        QTest::qWait(kTooLateMs + 100);
        g_line = FakeLine();
        QCOMPARE(lib->sio_close(kPlayedPort), 0);
        QCOMPARE(lib->sio_lostUnended(kPlayedPort), lost);
        QCOMPARE(lib->sio_open(kPlayedPort), 0);
        QVERIFY(!lib->sio_lostUnended(kPlayedPort));
        // A device whose first wait was kept is polled from then on, with no
        // wait tried again; any other opens as before.
        const bool polled = op == Op::TrialWait && lost;
        QCOMPARE(lib->sio_notify(kPlayedPort, listen), !polled);
        QCOMPARE(g_line.waitsStarted == 0, polled);
        g_line.queue = "y";
        QCOMPARE(lib->sio_read(kPlayedPort, buf, sizeof buf), 1);
        QVERIFY(!lib->sio_lost(kPlayedPort));
        lib.reset();
        QVERIFY(!g_line.wait);
        QCOMPARE(told, 0);
    }

    // The system's error numbers as both programs tell them.
    void explainFailure_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("reason");
        QTest::newRow("held by another program") << 5 /* ERROR_ACCESS_DENIED */ << int(PortProblem::Busy);
        QTest::newRow("no such port") << 2 /* ERROR_FILE_NOT_FOUND */ << int(PortProblem::Missing);
        QTest::newRow("adapter pulled") << 22 /* ERROR_BAD_COMMAND */ << int(PortProblem::Lost);
        QTest::newRow("refused, as an opener says") << PortSystem::kRefused << int(PortProblem::Busy);
        QTest::newRow("something else") << 87 /* ERROR_INVALID_PARAMETER */ << int(PortProblem::Other);
    }
    void explainFailure()
    {
        QFETCH(int, error);
        QFETCH(int, reason);
        const PortProblem p = PortSystem::explainFailure(QStringLiteral("COM3"), error);
        QCOMPARE(int(p.reason), reason);
        QCOMPARE(p.systemText.isEmpty(), reason != int(PortProblem::Other));
    }
};

QTEST_GUILESS_MAIN(TestWin32SerialLib)
#include "test_win32seriallib.moc"
