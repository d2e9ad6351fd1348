// The Windows port layer and serial library: the ports the system has and
// their numbering, the names they are opened by and why an open failed. A
// live port is tried end to end under tests/windows, against the simulated
// module.

#include "PortMap.h"
#include "PortSystem.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "Win32CommCalls.h"
#include "Win32SerialLib.h"

#include <QtTest>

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
BOOL WINAPI fakeSetState(HANDLE, LPDCB) { return answer("SetCommState"); }
BOOL WINAPI fakeSetupQueues(HANDLE, DWORD, DWORD) { return answer("SetupComm"); }
BOOL WINAPI fakeSetTimeouts(HANDLE, LPCOMMTIMEOUTS) { return answer("SetCommTimeouts"); }

} // namespace

class TestWin32SerialLib : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        QVERIFY(announce(true));
    }
    void cleanupTestCase() { announce(false); }
    void init() { TestEnv::resetSettings(); }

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
