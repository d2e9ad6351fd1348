// The real serial layer over QSerialPort, against a pseudo-terminal, and
// the numbering of ports.

#include "PortMap.h"
#include "PortSystem.h"
#include "Pty.h"
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "TestEnv.h"

#include <QTemporaryDir>
#include <QtTest>

class TestQtSerialLib : public QObject {
    Q_OBJECT

    static QByteArray readFor(QtSerialLib &lib, int port, int count, int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        char buf[1024];
        while (got.size() < count && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const int n = lib.sio_read(port, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                QThread::msleep(2);
        }
        return got;
    }

private slots:
    void initTestCase() { TestEnv::prepare(); }
    void init() { TestEnv::resetSettings(); }

    void openConfigureSendReceiveClose()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting("Ports", "COM3", pty.slavePath());
        QtSerialLib lib;
        lib.refreshPorts();
        QCOMPARE(lib.sio_devicePath(3), pty.slavePath());
        QVERIFY(lib.sio_devicePath(1).isEmpty()); // only listed entries count here

        QCOMPARE(lib.sio_open(3), 0);
        QCOMPARE(lib.sio_ioctl(3, 12, 3), 0);
        QCOMPARE(lib.sio_flowctrl(3, 0), 0);
        QCOMPARE(lib.sio_DTR(3, 1), 0); // no modem lines on a pty: nothing to raise
        QCOMPARE(lib.sio_RTS(3, 1), 0);
        QCOMPARE(lib.sio_getbaud(3), 9600);
        QCOMPARE(lib.sio_SetWriteTimeouts(3, 512), 0);
        int t = 0;
        QCOMPARE(lib.sio_GetWriteTimeouts(3, t), 0);
        QCOMPARE(t, 512);

        const QByteArray frame = QByteArray::fromHex("0003000000058418");
        lib.sio_write(3, frame.constData(), frame.size());
        QCOMPARE(pty.read(frame.size(), 2000), frame);

        const QByteArray reply = QByteArray::fromHex("00030200fd");
        QVERIFY(pty.write(reply));
        QCOMPARE(readFor(lib, 3, reply.size(), 2000), reply);

        QCOMPARE(lib.sio_close(3), 0);
        char buf[16];
        QVERIFY(lib.sio_read(3, buf, sizeof buf) <= 0);
        QCOMPARE(lib.sio_close(3), 0); // closing a closed port does no harm
        QCOMPARE(lib.sio_close(42), 0);
    }

    void unmappedAndBrokenPortsFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("reason");
        QTest::newRow("missing") << "/nonexistent/ttyXYZ" << int(SioOpenError::Missing);
        QTest::newRow("directory") << QDir::tempPath() << int(SioOpenError::Other);
        QTest::newRow("regular file") << QString() << int(SioOpenError::Other);
    }
    void unmappedAndBrokenPortsFail()
    {
        QFETCH(QString, path);
        QFETCH(int, reason);
        QTemporaryFile file;
        if (path.isEmpty()) {
            QVERIFY(file.open());
            path = file.fileName();
        }
        SettingsStore::SaveSetting("Ports", "COM1", path);
        QtSerialLib lib;
        lib.refreshPorts();
        QVERIFY(lib.sio_open(1) != 0);
        QCOMPARE(int(lib.sio_openError(1).reason), reason);
        if (reason == SioOpenError::Other)
            QVERIFY(!lib.sio_openError(1).systemText.isEmpty());
        QCOMPARE(lib.sio_present(1), reason != SioOpenError::Missing);
        QVERIFY(lib.sio_open(2) != 0); // no device for this number
        QVERIFY(!lib.sio_present(2));
        char buf[8];
        QVERIFY(lib.sio_read(1, buf, sizeof buf) <= 0);
        QCOMPARE(lib.sio_write(1, buf, 1), 0);
    }

    // The port tells of its bytes and of its device going away, from the
    // message loop, and says nothing while the line is silent.
    void notifiesBytesAndLoss()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting("Ports", "COM3", pty.slavePath());
        QtSerialLib lib;
        lib.refreshPorts();
        QVERIFY(!lib.sio_notify(3, [] {})); // not open
        QCOMPARE(lib.sio_open(3), 0);
        QCOMPARE(lib.sio_ioctl(3, 12, 3), 0);
        int events = 0;
        QVERIFY(lib.sio_notify(3, [&] { ++events; }));
        QTest::qWait(300);
        QCOMPARE(events, 0);

        const QByteArray reply = QByteArray::fromHex("00030200fd");
        QVERIFY(pty.write(reply));
        QTRY_VERIFY_WITH_TIMEOUT(events > 0, 2000);
        char buf[64];
        QCOMPARE(lib.sio_read(3, buf, sizeof buf), reply.size());
        const int afterBytes = events;
        QTest::qWait(300);
        QCOMPARE(events, afterBytes);

        pty.closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(lib.sio_lost(3), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(events > afterBytes, 2000);

        // Closed, the port tells nothing more.
        lib.sio_close(3);
        QVERIFY(!lib.sio_notify(3, [] {}));
    }

    // Another opener holds the device: it does not open here.
    void heldPortDoesNotOpen()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting("Ports", "COM1", pty.slavePath());
        QtSerialLib first;
        first.refreshPorts();
        QCOMPARE(first.sio_open(1), 0);
        QtSerialLib second;
        second.refreshPorts();
        QVERIFY(second.sio_open(1) != 0);
        QCOMPARE(second.sio_openError(1).reason, SioOpenError::Busy);
        first.sio_close(1);
        QCOMPARE(second.sio_open(1), 0);
        second.sio_close(1);
    }

    // The window opens a link (a by-id name, a pinned symlink) as the device
    // it leads to: vk83ctl's lock on the node, or on another link to it, then
    // finds the window's open, and the window finds vk83ctl's.
    void everyNameSharesOneLock()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("usb-Adapter_A1B2C3-if00-port0"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        SettingsStore::SaveSetting("Ports", "COM1", link);
        QtSerialLib lib;
        lib.refreshPorts();
        QCOMPARE(lib.sio_open(1), 0);
        PortSystem::PortLock cli;
        PortProblem busy;
        QVERIFY(!cli.take(pty.slavePath(), busy));
        QCOMPARE(busy.reason, PortProblem::Busy);
        lib.sio_close(1);
        QVERIFY(cli.take(pty.slavePath(), busy));
        QVERIFY(lib.sio_open(1) != 0);
        QCOMPARE(lib.sio_openError(1).reason, SioOpenError::Busy);
        cli.release();
        QCOMPARE(lib.sio_open(1), 0);
        lib.sio_close(1);
    }

    // The device vanishes while open: the port closes itself and then reads
    // nothing, as a closed port does.
    void vanishedDeviceClosesPort()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting("Ports", "COM1", pty.slavePath());
        QtSerialLib lib;
        lib.refreshPorts();
        QCOMPARE(lib.sio_open(1), 0);
        QCOMPARE(lib.sio_ioctl(1, 12, 3), 0);
        QVERIFY(!lib.sio_lost(1));
        pty.closeMaster();
        QTest::qWait(200);
        QVERIFY(lib.sio_lost(1));
        char buf[64];
        QVERIFY(lib.sio_read(1, buf, sizeof buf) <= 0);
        QCOMPARE(lib.sio_write(1, buf, 4), 0);
        QVERIFY(lib.sio_getbaud(1) <= 0);
        QCOMPARE(lib.sio_close(1), 0);
        QVERIFY(!lib.sio_lost(1));
    }

    void numbering_data()
    {
        QTest::addColumn<QStringList>("settings"); // key=value
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("expected"); // n=path
        QTest::newRow("adapters first, natural order")
            << QStringList{}
            << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyUSB2"}
            << QStringList{"1=/dev/ttyACM0", "2=/dev/ttyUSB2", "3=/dev/ttyUSB10", "4=/dev/ttyS2", "5=/dev/ttyS10"};
        QTest::newRow("pinned entry wins and is not listed twice")
            << QStringList{"COM2=/dev/ttyUSB0"} << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
            << QStringList{"1=/dev/ttyS0", "2=/dev/ttyUSB0"};
        QTest::newRow("only listed") << QStringList{"COM5=/tmp/x y", "OnlyListed=true"} << QStringList{"/dev/ttyS0"}
                                     << QStringList{"5=/tmp/x y"};
        QTest::newRow("malformed keys ignored")
            << QStringList{"COMx=/dev/a", "COM0=/dev/b", "COM-1=/dev/c", "COM7=", "Other=/dev/d"} << QStringList{}
            << QStringList{};
    }
    void numbering()
    {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, system);
        QFETCH(QStringList, expected);
        QMap<QString, QString> section;
        for (const QString &kv : settings)
            section.insert(kv.section('=', 0, 0), kv.section('=', 1));
        PortMap map;
        map.build(section, system);
        QStringList got;
        for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it)
            got << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestQtSerialLib)
#include "test_qtseriallib.moc"
