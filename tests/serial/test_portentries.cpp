// The settings file's [Ports] entries as the README shows them, written as a
// user writes them (by hand, backslashes and comments included), through the
// settings store to the port numbering both programs use: the same table on
// every system, with what differs between systems in its own column.
#include "PortMap.h"
#include "PortSystem.h"
#include "SettingsStore.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

using Problem = PortMap::EntryProblem;
// Lets a list of problems be a test table column: addColumn and QFETCH carry it through QVariant,
// which needs the type declared at global scope and before its first use.
Q_DECLARE_METATYPE(QList<PortMap::EntryProblem>)

namespace {
// Replaces the whole settings file, so nothing from the previous row is left in it. COM12 is
// listed for every row, as a target for COM9 and as a good entry beside the bad ones.
void writeSettings(const QByteArray &ports)
{
    QFile f(SettingsStore::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Ports]\r\nOnlyListed=true\r\nCOM12=/dev/ttyS0\r\n" + ports + "\r\n");
}
} // namespace

class TestPortEntries : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestEnv::prepare(); }
    void cleanupTestCase() { TestEnv::resetSettings(); }

    void forms_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("numbered"); // COM9's device where numbers name devices (Windows)
        QTest::addColumn<QString>("elsewhere"); // COM9's device elsewhere (COM12 is /dev/ttyS0 here)
        QTest::newRow("another number") << QByteArray("COM9=COM12") << "COM12" << "/dev/ttyS0";
        QTest::newRow("Windows' device name") << QByteArray("COM9=\\\\.\\COM12") << "\\\\.\\COM12" << "/dev/ttyS0";
        // The comment goes together with the spaces before it, while the backslashes reach the
        // path unchanged.
        QTest::newRow("with a comment") << QByteArray("COM9=\\\\.\\COM12   ; spare adapter") << "\\\\.\\COM12"
                                        << "/dev/ttyS0";
        QTest::newRow("a device path") << QByteArray("COM9=/dev/serial/by-id/usb-FTDI-if00")
                                       << "/dev/serial/by-id/usb-FTDI-if00" << "/dev/serial/by-id/usb-FTDI-if00";
        QTest::newRow("raw server") << QByteArray("COM9=tcp://192.168.1.50:4001      ; raw")
                                    << "tcp://192.168.1.50:4001" << "tcp://192.168.1.50:4001";
        // The key is matched in either case, and spaces around the equals sign are dropped.
        QTest::newRow("RFC 2217 server") << QByteArray("com9 = rfc2217://[::1]:4002") << "rfc2217://[::1]:4002"
                                         << "rfc2217://[::1]:4002";
        // COM13 has no entry of its own, so following the number ends at no device. That is still
        // not a problem entry: forms() expects the list of problems to be empty for this row too.
        QTest::newRow("number without a device") << QByteArray("COM9=COM13") << "COM13" << "";
        QTest::newRow("commented out") << QByteArray("; COM9=COM12") << "" << "";
    }
    void forms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, numbered);
        QFETCH(QString, elsewhere);
        writeSettings(line);
        PortMap map;
        // The settings must be written before this, as the map is filled from them here.
        map.rebuild();
        QCOMPARE(map.devicePath(9), PortSystem::kNumbersNameDevices ? numbered : elsewhere);
        QCOMPARE(map.devicePath(12), QStringLiteral("/dev/ttyS0"));
        QVERIFY(PortMap::entryProblems().isEmpty());
    }

    void malformedEntriesAreNamed_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QList<Problem>>("problems");
        QTest::newRow("no key=value") << QByteArray("COM9") << QList<Problem>{{Problem::Unreadable, "4: COM9", ""}};
        // Problems are expected sorted by key, not in file order: COMx comes before Port9 although
        // the file has them the other way round.
        QTest::newRow("keys that are no port")
            << QByteArray("COM0=/dev/a\r\nCOM256=/dev/b\r\nPort9=/dev/c\r\nCOMx=/dev/d")
            << QList<Problem>{{Problem::NotAPort, "COM0=/dev/a", ""},
                              {Problem::NotAPort, "COM256=/dev/b", ""},
                              {Problem::NotAPort, "COMx=/dev/d", ""},
                              {Problem::NotAPort, "Port9=/dev/c", ""}};
        // With the comment removed the value is empty, so the entry is reported as "COM9=".
        QTest::newRow("no device") << QByteArray("COM9=   ; to do") << QList<Problem>{{Problem::NoDevice, "COM9=", ""}};
        QTest::newRow("network address without a host")
            << QByteArray("COM9=tcp://:4001")
            << QList<Problem>{{Problem::BadAddress, "COM9=tcp://:4001", "tcp://:4001: no host name"}};
    }
    void malformedEntriesAreNamed()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QList<Problem>, problems);
        writeSettings(lines);
        const QList<Problem> got = PortMap::entryProblems();
        // Sizes are compared first because a failed QCOMPARE leaves the test, which keeps
        // problems[i] below within its list.
        QCOMPARE(got.size(), problems.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].kind, problems[i].kind);
            QCOMPARE(got[i].entry, problems[i].entry);
            QCOMPARE(got[i].detail, problems[i].detail);
        }
        // The others still count.
        PortMap map;
        map.rebuild();
        QCOMPARE(map.devicePath(12), QStringLiteral("/dev/ttyS0"));
    }
};

QTEST_GUILESS_MAIN(TestPortEntries)
#include "test_portentries.moc"
