// The Windows port layer and serial library: the numbering of ports, the
// names they are opened by and why an open failed. A live port is tried end
// to end under tests/windows, against the simulated module.

#include "PortMap.h"
#include "PortSystem.h"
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
