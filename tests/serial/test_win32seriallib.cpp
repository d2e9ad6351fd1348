// The Win32 serial library's numbering of ports, the names it opens and how
// it tells why an open failed; a live port is tried end to end under
// tests/windows, against the simulated module.

#include "SettingsStore.h"
#include "TestEnv.h"
#include "Win32SerialLib.h"

#include <QtTest>

using Section = QMap<QString, QString>;
using Entries = QMap<int, QString>; // port number → device; "" for none
Q_DECLARE_METATYPE(Section)
Q_DECLARE_METATYPE(Entries)

class TestWin32SerialLib : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestEnv::prepare(); }
    void init() { TestEnv::resetSettings(); }

    void numbering_data()
    {
        QTest::addColumn<Section>("ports");
        QTest::addColumn<Entries>("expected");
        QTest::newRow("COM1 to COM255 as the system numbers them")
            << Section{} << Entries{{1, "COM1"}, {12, "COM12"}, {255, "COM255"}, {256, ""}, {0, ""}};
        QTest::newRow("an entry names another device for its number")
            << Section{{"COM3", "\\\\.\\COM12"}, {"com4", "COM9"}}
            << Entries{{3, "\\\\.\\COM12"}, {4, "COM9"}, {5, "COM5"}, {12, "COM12"}};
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
        const QMap<int, QString> map = Win32SerialLib::buildMap(ports);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(map.value(it.key()), it.value());

        // The same through the settings file, as the library reads it.
        for (auto it = ports.cbegin(); it != ports.cend(); ++it)
            SettingsStore::SaveSetting("Ports", it.key(), it.value());
        if (!ports.contains("OnlyListed"))
            SettingsStore::DeleteSetting("Ports", "OnlyListed");
        Win32SerialLib lib;
        lib.refreshPorts();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(lib.sio_devicePath(it.key()), it.value());
    }

    void openName_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("opened");
        QTest::newRow("COM3") << "COM3" << "\\\\.\\COM3";
        QTest::newRow("com12, two digits") << "com12" << "\\\\.\\COM12";
        QTest::newRow("already a device name") << "\\\\.\\COM12" << "\\\\.\\COM12";
        QTest::newRow("another device") << "\\\\.\\CNCA0" << "\\\\.\\CNCA0";
        QTest::newRow("COM alone") << "COM" << "COM";
    }
    void openName()
    {
        QFETCH(QString, device);
        QFETCH(QString, opened);
        QCOMPARE(Win32SerialLib::openName(device), opened);
    }

    void openFailure_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("hasSystemText");
        QTest::newRow("no such port") << "COM250" << int(SioOpenError::Missing) << false;
        QTest::newRow("no such device") << "\\\\.\\VK83NOSUCHDEVICE" << int(SioOpenError::Missing) << false;
        // A device that opens but is no serial line: the system's own words.
        QTest::newRow("not a serial line") << "\\\\.\\NUL" << int(SioOpenError::Other) << true;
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
        // Nothing is left open, and a port with no device is no port at all.
        QVERIFY(!lib.sio_lost(5));
        QCOMPARE(lib.sio_read(5, nullptr, 0), 0);
        QVERIFY(lib.sio_open(6) != 0);
        QCOMPARE(int(lib.sio_openError(6).reason), int(SioOpenError::None));
    }
};

QTEST_GUILESS_MAIN(TestWin32SerialLib)
#include "test_win32seriallib.moc"
