// The serial port object against the recording fake library and a
// controllable clock: call sequences, result codes, write timeouts, the
// frame-gap rule and the receive buffer.

#include "BaudTable.h"
#include "FakeSerialLib.h"
#include "TestEnv.h"
#include "VirtualTime.h"
#include "PortMap.h"
#include "cComm.h"
#include "cPortWatch.h"
#include "cTimer.h"

#include <QtTest>

class TestCComm : public QObject {
    Q_OBJECT

    struct Rig {
        FakeSerialLib lib;
        VirtualTime vt;
        cTimer poll;
        cComm comm{lib, vt.clock()};
        int onComm = 0;
        Rig()
        {
            vt.attach(poll);
            comm.InitObject(poll);
            QObject::connect(&comm, &cComm::OnComm, [this] { ++onComm; });
        }
        // Lets the poll timer run for ms of virtual time.
        void run(quint32 ms) { vt.advance(ms); }
    };

private slots:
    void initTestCase() { TestEnv::prepare(); }

    void baudTable_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("code");
        QTest::newRow("50") << 50 << 0;
        QTest::newRow("9600") << 9600 << 12;
        QTest::newRow("19200") << 19200 << 13;
        QTest::newRow("57600") << 57600 << 15;
        QTest::newRow("921600") << 921600 << 19;
        QTest::newRow("56000") << 56000 << -1;
        QTest::newRow("43000") << 43000 << -1;
        QTest::newRow("0") << 0 << -1;
    }
    void baudTable()
    {
        QFETCH(int, rate);
        QFETCH(int, code);
        QCOMPARE(BaudToCode(rate), code);
        InitTables();
        QCOMPARE(BaudRateTable.size(), 20);
    }

    void initObjectSetsPollTimer()
    {
        Rig r;
        QCOMPARE(r.poll.interval(), 50);
        QVERIFY(!r.poll.isEnabled());
    }

    void openConfiguresInOrder()
    {
        Rig r;
        r.lib.openable = {12};
        QCOMPARE(r.comm.OpenComm(12, 9600, 0, 0), 0);
        QCOMPARE(r.lib.calls, QStringList({"sio_open(12)", "sio_ioctl(12,12,3)", "sio_flowctrl(12,0)", "sio_DTR(12,1)",
                                           "sio_RTS(12,1)", "sio_getbaud(12)", "sio_SetWriteTimeouts(12,100)"}));
        QVERIFY(r.comm.PortOpen());
        QVERIFY(r.poll.isEnabled());
        QCOMPARE(r.lib.writeTimeout.value(12), 100);
    }

    // Every rate of the table leaves a 100 ms write timeout after the open.
    void writeTimeoutAfterOpenAtEveryRate()
    {
        InitTables();
        for (const QString &rate : BaudRateTable) {
            Rig r;
            r.lib.openable = {1};
            QCOMPARE(r.comm.OpenComm(1, rate.toInt(), 0, 0), 0);
            QCOMPARE(r.lib.writeTimeout.value(1), 100);
        }
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("open") << "sio_open" << QStringList{"sio_open(2)", "sio_close(2)"};
        QTest::newRow("ioctl") << "sio_ioctl" << QStringList{"sio_open(2)", "sio_ioctl(2,12,3)", "sio_close(2)"};
        QTest::newRow("flowctrl") << "sio_flowctrl"
                                  << QStringList{"sio_open(2)", "sio_ioctl(2,12,3)", "sio_flowctrl(2,0)",
                                                 "sio_close(2)"};
        QTest::newRow("DTR") << "sio_DTR"
                             << QStringList{"sio_open(2)", "sio_ioctl(2,12,3)", "sio_flowctrl(2,0)", "sio_DTR(2,1)",
                                            "sio_close(2)"};
        QTest::newRow("RTS") << "sio_RTS" << QStringList{"sio_open(2)",  "sio_ioctl(2,12,3)", "sio_flowctrl(2,0)",
                                                         "sio_DTR(2,1)", "sio_RTS(2,1)",      "sio_close(2)"};
    }
    void openFailures()
    {
        QFETCH(QString, failingOp);
        QFETCH(QStringList, calls);
        Rig r;
        r.lib.openable = {2};
        r.lib.failing = {failingOp};
        r.poll.setEnabled(true);
        QCOMPARE(r.comm.OpenComm(2, 9600, 0, 0), 1);
        QCOMPARE(r.lib.calls, calls);
        QVERIFY(!r.comm.PortOpen());
        QVERIFY(!r.poll.isEnabled());
    }

    void openAbsentPortClosesIt()
    {
        Rig r;
        QCOMPARE(r.comm.OpenComm(7, 9600, 0, 0), 1);
        QCOMPARE(r.lib.calls, QStringList({"sio_open(7)", "sio_close(7)"}));
    }

    void openTwiceAndBadRate()
    {
        Rig r;
        r.lib.openable = {1, 2};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.calls.clear();
        QCOMPARE(r.comm.OpenComm(2, 19200, 1, 1), 2);
        QVERIFY(r.lib.calls.isEmpty());
        QCOMPARE(r.comm.Line().PortNo, 1);
        QCOMPARE(r.comm.Line().BaudCode, qint16(12));

        Rig s;
        s.lib.openable = {3};
        s.poll.setEnabled(true);
        QCOMPARE(s.comm.OpenComm(3, 56000, 1, 2), 3);
        QVERIFY(s.lib.calls.isEmpty());
        QVERIFY(!s.comm.PortOpen());
        QVERIFY(s.poll.isEnabled()); // left as it was
        QCOMPARE(s.comm.Line().PortNo, 3);
        QCOMPARE(s.comm.Line().BaudCode, qint16(-1));
        QCOMPARE(s.comm.Line().StopBitsCode, qint16(4));
        QCOMPARE(s.comm.Line().ParityCode, qint16(24));
    }

    // Out-of-range stop-bit and parity arguments keep the codes in force.
    void unknownLineArgumentsKeepEarlierCodes()
    {
        Rig r;
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 1, 1), 0);
        r.comm.CloseComm();
        r.lib.calls.clear();
        QCOMPARE(r.comm.OpenComm(1, 9600, 2, 3), 0);
        QCOMPARE(r.lib.calls.at(1), QStringLiteral("sio_ioctl(1,12,15)")); // odd(8) | 8 bits(3) | two stop(4)
    }

    // A network open runs the message loop while it waits: a timer that asks
    // for another open, a close or a request meanwhile must not reach the
    // port being opened. A close asked for then closes it once the open is done.
    void callsDuringAnOpen_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("openAfter");
        QTest::newRow("open and send while opening") << false << int(cComm::OpenOk) << true;
        QTest::newRow("close while opening") << true << int(cComm::OpenFailed) << false;
    }
    void callsDuringAnOpen()
    {
        QFETCH(bool, close);
        QFETCH(int, result);
        QFETCH(bool, openAfter);
        Rig r;
        r.lib.openable = {3, 4};
        int inner = -1;
        r.lib.onOpen = [&](int port) {
            if (port != 3)
                return;
            inner = r.comm.OpenComm(4, 9600, 0, 0);
            QByteArray bytes("x");
            r.comm.SendData(bytes);
            if (close)
                r.comm.CloseComm();
        };
        QCOMPARE(r.comm.OpenComm(3, 9600, 0, 0), result);
        QCOMPARE(inner, int(cComm::AlreadyOpen));
        QCOMPARE(r.comm.PortOpen(), openAfter);
        QCOMPARE(r.comm.Line().PortNo, 3);
        QVERIFY(r.lib.written.isEmpty());
        QVERIFY(!r.lib.calls.contains(QStringLiteral("sio_open(4)")));
        // Port 3 is closed only after its configuration, never in the middle.
        const int closedAt = r.lib.calls.indexOf(QStringLiteral("sio_close(3)"));
        QCOMPARE(closedAt >= 0, close);
        if (close)
            QVERIFY(closedAt > r.lib.calls.indexOf(QRegularExpression(QStringLiteral("^sio_RTS\\(3,"))));
    }

    // A network port lost again within a second of each reopen is checked
    // less often after the third time; a port that stays up resets that.
    void portWatchBacksOffFromFlapping()
    {
        Rig r;
        r.lib.openable = {5};
        r.lib.network = {5};
        cTimer checks;
        r.vt.attach(checks);
        cPortWatch watch(r.lib, r.vt.clock());
        watch.InitObject(checks);
        int restored = 0;
        QObject::connect(&watch, &cPortWatch::Restored, [&] { ++restored; });
        QCOMPARE(r.comm.OpenComm(5, 9600, 0, 0), int(cComm::OpenOk));
        auto loseAndWatch = [&] {
            r.lib.lost.insert(5);
            r.run(cComm::kPollMs);
            QVERIFY(!r.comm.PortOpen());
            r.lib.lost.remove(5);
            watch.Start(r.comm, r.comm.Line());
        };
        QList<int> waits;
        for (int i = 0; i < 5; ++i) {
            loseAndWatch();
            waits << watch.CheckMs();
            r.run(watch.CheckMs());
            QCOMPARE(restored, i + 1);
        }
        QCOMPARE(waits, (QList<int>{250, 250, 250, 500, 1000}));
        // Up for longer than a second: the next loss is checked as at first.
        r.run(cPortWatch::kQuickLossMs + 100);
        loseAndWatch();
        QCOMPARE(watch.CheckMs(), cPortWatch::kCheckMs);
    }

    // A lost port reopens only onto the device it had, where the system
    // names the device itself: another adapter under the old name (one
    // freed and given to another module, two adapters whose names swapped)
    // is said once and not opened.
    void portWatchReopensOnlyOurDevice_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("checks"); // the device behind the name at each check
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("told");
        const QString a = QStringLiteral("usb 0403:6001 A1B2C3 if00"), b = QStringLiteral("usb 0403:6001 Z9Y8X7 if00");
        QTest::newRow("our adapter back") << a << QStringList{a} << true << 0;
        QTest::newRow("another adapter given the name") << a << QStringList{b, b, b} << false << 1;
        QTest::newRow("two adapters swap names, then ours is back") << a << QStringList{b, b, a} << true << 1;
        QTest::newRow("a device named by place only under the name") << a << QStringList{QString()} << false << 1;
        // Nothing to hold it to: the module's own number tells.
        QTest::newRow("a device named by place only before") << QString() << QStringList{b} << true << 0;
    }
    void portWatchReopensOnlyOurDevice()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, checks);
        QFETCH(bool, restored);
        QFETCH(int, told);
        Rig r;
        r.lib.openable = {1};
        r.lib.identities[1].hardware = before;
        cTimer timer;
        r.vt.attach(timer);
        cPortWatch watch(r.lib, r.vt.clock());
        watch.InitObject(timer);
        int back = 0, other = 0;
        QObject::connect(&watch, &cPortWatch::Restored, [&] { ++back; });
        QObject::connect(&watch, &cPortWatch::OtherDevice, [&] { ++other; });
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), int(cComm::OpenOk));
        r.lib.pull(1);
        r.run(cComm::kPollMs);
        QVERIFY(!r.comm.PortOpen());
        watch.Start(r.comm, r.comm.Line());
        for (const QString &now : checks) {
            QVERIFY(!r.comm.PortOpen());
            r.lib.identities[1].hardware = now;
            r.run(cPortWatch::kCheckMs);
        }
        QCOMPARE(r.comm.PortOpen(), restored);
        QCOMPARE(back, restored ? 1 : 0);
        QCOMPARE(other, told);
    }

    void closeAlwaysCallsLibrary()
    {
        Rig r;
        r.comm.CloseComm();
        QCOMPARE(r.lib.calls, QStringList({"sio_close(1)"}));
        QVERIFY(!r.comm.PortOpen());
    }

    void portList()
    {
        Rig r;
        const int last = PortMap::lastPort(); // 100 here, COM255 on Windows
        r.lib.openable = {1, 3, last, last + 1};
        QVector<qint32> ports;
        QCOMPARE(r.comm.GetComPortList(ports), 3);
        QCOMPARE(ports.size(), last);
        QCOMPARE(ports.mid(0, 4), QVector<qint32>({1, 3, last, 0}));
        QCOMPARE(r.lib.calls.count(), 2 * last);
        QCOMPARE(r.lib.calls.mid(0, 4), QStringList({"sio_open(1)", "sio_close(1)", "sio_open(2)", "sio_close(2)"}));
        QCOMPARE(r.lib.refreshCount, 1);

        Rig none;
        QCOMPARE(none.comm.GetComPortList(ports), 0);
        QCOMPARE(ports, QVector<qint32>(last, 0));
    }

    void sendUsesLongTimeoutAndRestoresIt_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("during");
        QTest::newRow("9600") << 9600 << 512;
        QTest::newRow("1200") << 1200 << 512;
        QTest::newRow("600") << 600 << 853;
        QTest::newRow("300") << 300 << 1707;
        QTest::newRow("110") << 110 << 4655;
        QTest::newRow("50") << 50 << 10240;
    }
    void sendUsesLongTimeoutAndRestoresIt()
    {
        QFETCH(int, rate);
        QFETCH(int, during);
        Rig r;
        r.lib.openable = {4};
        QCOMPARE(r.comm.OpenComm(4, rate, 0, 0), 0);
        QByteArray sent;
        const QByteArray *seen = nullptr;
        QObject::connect(&r.comm, &cComm::OnSend, [&](QByteArray &b) {
            sent = b;
            seen = &b;
        });
        QByteArray frame = QByteArray::fromHex("0003000000058418");
        r.comm.SendData(frame);
        QCOMPARE(r.lib.written.value(4), QList<QByteArray>{frame});
        QCOMPARE(r.lib.timeoutAtWrite, QList<int>{during});
        QCOMPARE(r.lib.writeTimeout.value(4), 100);
        QCOMPARE(seen, &frame); // the very array passed in
    }

    // A frame that is not wholly written is no send: false with the reason,
    // and no OnSend.
    void failedSendIsNoSend_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("why");
        QTest::newRow("port not open") << false << "port not open";
        QTest::newRow("write fails") << true << "write failed (result -3)";
    }
    void failedSendIsNoSend()
    {
        QFETCH(bool, open);
        QFETCH(QString, why);
        Rig r;
        r.lib.openable = {4};
        if (open)
            QCOMPARE(r.comm.OpenComm(4, 9600, 0, 0), 0);
        r.lib.failing << QStringLiteral("sio_write");
        int sends = 0;
        QObject::connect(&r.comm, &cComm::OnSend, [&](QByteArray &) { ++sends; });
        QByteArray frame = QByteArray::fromHex("0003000000058418");
        QString told;
        QVERIFY(!r.comm.SendData(frame, &told));
        QCOMPARE(told, why);
        QCOMPARE(sends, 0);
        r.lib.failing.clear();
        if (open) {
            QVERIFY(r.comm.SendData(frame, &told));
            QCOMPARE(sends, 1);
        }
    }

    // Reads less than 100 ms apart form one frame; it ends on the third
    // 50 ms tick after the last read that returned bytes.
    void frameGap()
    {
        Rig r;
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.incoming[1] = "ab";
        r.run(50); // read at t=50
        r.lib.incoming[1] = "cd";
        r.run(50); // read at t=100
        r.run(100); // t=150: 50 ms, t=200: exactly 100 ms -> not yet
        QCOMPARE(r.onComm, 0);
        QVERIFY(!r.comm.FrameIdle());
        r.run(50); // t=250: 150 ms
        QCOMPARE(r.onComm, 1);
        QCOMPARE(r.comm.GetData(), QByteArray("abcd"));
        r.run(500);
        QCOMPARE(r.onComm, 1);
    }

    void getData()
    {
        Rig r;
        QCOMPARE(r.comm.GetData(), QByteArray(1, '\0')); // never received anything
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.incoming[1] = "xyz";
        r.run(50);
        // Taken while the frame is pending: the bytes so far; the end still follows.
        QCOMPARE(r.comm.GetData(), QByteArray("xyz"));
        QCOMPARE(r.comm.DataLen(), 0);
        r.run(150);
        QCOMPARE(r.onComm, 1);
        QCOMPARE(r.comm.GetData(), QByteArray("x")); // one byte: the first of the earlier batch
    }

    // The poll keeps running after a close, so a pending frame still ends,
    // and gathered bytes outlive the close.
    void pendingFrameEndsAfterClose()
    {
        Rig r;
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.incoming[1] = "12";
        r.run(50);
        r.comm.CloseComm();
        QVERIFY(r.poll.isEnabled());
        r.run(150);
        QCOMPARE(r.onComm, 1);
        QCOMPARE(r.comm.GetData(), QByteArray("12"));
    }

    // The poll wakes the tool only while a port is open or a frame that was
    // pending at the close has yet to end; a lost port stops it too.
    void pollRunsOnlyWhileNeeded()
    {
        Rig r;
        int ticks = 0;
        QObject::connect(&r.poll, &cTimer::Timer, [&] { ++ticks; });
        r.lib.openable = {1};
        r.run(10000);
        QCOMPARE(ticks, 0);

        QCOMPARE(r.comm.OpenComm(2, 9600, 0, 0), 1); // failed open
        QVERIFY(!r.poll.running());
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.run(1000);
        QCOMPARE(ticks, 20);
        r.comm.CloseComm();
        QVERIFY(!r.poll.running());
        r.run(10000);
        QCOMPARE(ticks, 20);

        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.incoming[1] = "12";
        r.run(50);
        r.comm.CloseComm();
        QVERIFY(r.poll.running());
        r.run(10000);
        QCOMPARE(r.onComm, 1);
        QVERIFY(!r.poll.running());
        QCOMPARE(ticks, 21 + 3);

        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.lost << 1;
        r.run(50);
        QVERIFY(!r.comm.PortOpen());
        QVERIFY(!r.poll.running());
    }

    // A port that tells of its bytes is not polled while it is silent: the
    // first byte starts the poll, the frame's end stops it, and the frame
    // still ends on the third tick after the last read that returned bytes.
    void notifyingPortPollsOnlyDuringFrames()
    {
        Rig r;
        int ticks = 0;
        QObject::connect(&r.poll, &cTimer::Timer, [&] { ++ticks; });
        int lostCount = 0;
        QObject::connect(&r.comm, &cComm::OnLost, [&] { ++lostCount; });
        r.lib.openable = {1, 2};
        r.lib.notifying = {1};

        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        QVERIFY(r.comm.PortNotifies());
        QVERIFY(!r.poll.running());
        r.run(10000);
        QCOMPARE(ticks, 0);

        r.lib.arrive(1, "ab"); // read at once, t=0
        QCOMPARE(r.comm.DataLen(), 2);
        QVERIFY(r.poll.running());
        r.run(30);
        r.lib.arrive(1, "cd"); // the poll is on: read at its tick, t=50
        QCOMPARE(r.comm.DataLen(), 2);
        r.run(20);
        QCOMPARE(r.comm.DataLen(), 4);
        r.run(100); // t=100: 50 ms, t=150: exactly 100 ms -> not yet
        QCOMPARE(r.onComm, 0);
        r.run(50); // t=200: 150 ms
        QCOMPARE(r.onComm, 1);
        QCOMPARE(ticks, 4);
        QVERIFY(!r.poll.running());
        QCOMPARE(r.comm.GetData(), QByteArray("abcd"));
        r.run(10000);
        QCOMPARE(ticks, 4);

        // News without bytes (a server's own traffic) costs one read.
        r.lib.listeners.value(1)();
        QVERIFY(!r.poll.running());
        QCOMPARE(r.onComm, 1);

        // A pulled device is heard of without a poll.
        r.lib.pull(1);
        QCOMPARE(lostCount, 1);
        QVERIFY(!r.comm.PortOpen());
        QVERIFY(!r.poll.running());

        // A port that cannot tell is polled while it is open, as before.
        QCOMPARE(r.comm.OpenComm(2, 9600, 0, 0), 0);
        QVERIFY(!r.comm.PortNotifies());
        QVERIFY(r.poll.running());
        r.run(1000);
        QCOMPARE(ticks, 4 + 20);
    }

    // A full receive buffer drops what does not fit instead of overrunning.
    void receiveBufferFull()
    {
        Rig r;
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        QByteArray flood(cComm::kRecvBufferSize + 3000, 'q');
        flood[0] = 'A';
        flood[cComm::kRecvBufferSize - 1] = 'Z';
        r.lib.incoming[1] = flood;
        r.run(50 * 30); // 1024 bytes a tick
        QCOMPARE(r.comm.DataLen(), cComm::kRecvBufferSize);
        const QByteArray got = r.comm.GetData();
        QCOMPARE(got.size(), cComm::kRecvBufferSize);
        QCOMPARE(got.front(), 'A');
        QCOMPARE(got.back(), 'Z');
    }

    // The tick counter may wrap between two reads; the frame still ends.
    void tickCounterWrap()
    {
        Rig r;
        r.vt.now = 0xFFFFFFC0u; // 64 ms before the wrap
        r.lib.openable = {1};
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.lib.incoming[1] = "w";
        r.run(50); // read 14 ms before the wrap
        r.run(100);
        QCOMPARE(r.onComm, 0);
        r.run(50); // 150 ms later, past the wrap
        QCOMPARE(r.onComm, 1);
    }

    void destructionStopsPollAndCloses()
    {
        FakeSerialLib lib;
        cTimer poll;
        {
            cComm comm(lib);
            comm.InitObject(poll);
            lib.openable = {5};
            QCOMPARE(comm.OpenComm(5, 9600, 0, 0), 0);
            lib.calls.clear();
        }
        QVERIFY(!poll.isEnabled());
        QCOMPARE(lib.calls, QStringList({"sio_close(5)"}));
    }
};

QTEST_GUILESS_MAIN(TestCComm)
#include "test_ccomm.moc"
