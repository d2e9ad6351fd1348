// The real build/vk83sim program over a pseudo-terminal: it lists itself in
// the settings, answers through the tool's serial layer, keeps silent at a
// wrong line rate (a probe it reads late too), and removes its entry when it
// is stopped.

#include "BaudTable.h"
#include "FrameCodec.h"
#include "QtSerialLib.h"
#include "SerialLib.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"

#include <QSerialPort>
#include <QtTest>

#include <csignal>

namespace {

// Collects what arrives within waitMs, stopping early once `expected` bytes are in.
QByteArray readReply(QSerialPort &port, int expected, int waitMs)
{
    // Waits in 20 ms slices, so the deadline is checked even when nothing arrives. On timeout the
    // bytes so far are returned, possibly none, and readAll can bring in more than `expected`, so
    // callers check the size themselves.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < expected && t.elapsed() < waitMs) {
        port.waitForReadyRead(20);
        got += port.readAll();
    }
    return got;
}

// A missing entry reads as an empty string, which is how the tests below see that the module has
// removed its own.
QString portsEntry(const QString &key)
{
    return SettingsStore::GetSetting(QStringLiteral("Ports"), key);
}

} // namespace

class TestVk83Sim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }

    // Through the tool's own serial layer: port 4 is found through the
    // settings entry the module wrote.
    void answersThroughTheSerialLayer()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        QVERIFY(sim.devicePath().startsWith(QLatin1String("/dev/")));
        QCOMPARE(portsEntry(QStringLiteral("COM4")), sim.devicePath());

        QtSerialLib lib;
        QCOMPARE(lib.sio_open(4), 0);
        QCOMPARE(lib.sio_ioctl(4, BaudToCode(9600), SioCode::Bits8 | SioCode::ParityNone | SioCode::StopBits1), 0);

        auto transact = [&](const QString &request) {
            const QByteArray f = BuildFrame(request);
            lib.sio_write(4, f.constData(), f.size());
            QByteArray got;
            QElapsedTimer t;
            t.start();
            // The reply is whole once the line has been quiet for a while.
            qint64 lastByte = 0;
            while (t.elapsed() < 3000 && (got.isEmpty() || t.elapsed() - lastByte < 100)) {
                QTest::qWait(10);
                char buf[256];
                const int n = lib.sio_read(4, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, n);
                    lastByte = t.elapsed();
                }
            }
            return GetHEXString(got);
        };
        QCOMPARE(transact(QStringLiteral("00 03 00 28 00 02")),
                 GetHEXString(BuildFrame(QStringLiteral("00 03 04 00 FD 00 F8"))));
        QCOMPARE(transact(QStringLiteral("00 06 01 7C 00 0A")),
                 GetHEXString(BuildFrame(QStringLiteral("00 06 01 7C 00 0A"))));
        QCOMPARE(transact(QStringLiteral("00 03 01 7C 00 01")),
                 GetHEXString(BuildFrame(QStringLiteral("00 03 02 00 0A"))));
        QCOMPARE(transact(QStringLiteral("00 03 02 43 00 01")), GetHEXString(BuildFrame(QStringLiteral("00 83 02"))));
        lib.sio_close(4);

        QVERIFY(sim.stop());
        QCOMPARE(portsEntry(QStringLiteral("COM4")), QString());
    }

    // Like a real module at another rate, the module keeps silent until the
    // line is set to its rate, the non-standard 56000 included.
    void answersOnlyAtItsRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("19200") << 19200;
        QTest::newRow("56000") << 56000;
    }
    void answersOnlyAtItsRate()
    {
        QFETCH(int, rate);
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--only-baud"),
                            QString::number(rate)}),
                 qPrintable(sim.errorString()));
        QSerialPort port(sim.devicePath());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(9600));
        const QByteArray probe = BuildFrame(QStringLiteral("00 03 00 00 00 05"));
        port.write(probe);
        QVERIFY(port.waitForBytesWritten(1000));
        QCOMPARE(readReply(port, 15, 400).size(), 0);

        QVERIFY(port.setBaudRate(rate));
        port.write(probe);
        QVERIFY(port.waitForBytesWritten(1000));
        const QByteArray reply = readReply(port, 15, 3000);
        QCOMPARE(GetHEXString(reply),
                 GetHEXString(BuildFrame(QStringLiteral("00 03 0A 00 83 00 01 01 10 00 05 00 08"))));
    }

    // A module at 9600 that reads a 2400 probe late (not scheduled in time),
    // after the program closed the port, does not take it as sent at 9600:
    // no answer is left in the terminal for the next open, and the next
    // probe at 9600 gets its one answer.
    void lateProbeAfterTheLineClosed()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--only-baud"),
                            QStringLiteral("9600")}),
                 qPrintable(sim.errorString()));
        const auto simPid = pid_t(sim.process().processId());
        const QByteArray probe = BuildFrame(QStringLiteral("00 03 00 00 00 05"));
        {
            QSerialPort port(sim.devicePath());
            QVERIFY(port.open(QIODevice::ReadWrite));
            QVERIFY(port.setBaudRate(2400));
            QCOMPARE(::kill(simPid, SIGSTOP), 0);
            port.write(probe);
            QVERIFY(port.waitForBytesWritten(1000));
            port.close();
            QCOMPARE(::kill(simPid, SIGCONT), 0);
        }
        QTest::qWait(200);
        QSerialPort port(sim.devicePath());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(9600));
        QCOMPARE(GetHEXString(readReply(port, 15, 400)), QString());
        port.write(probe);
        QVERIFY(port.waitForBytesWritten(1000));
        QCOMPARE(GetHEXString(readReply(port, 30, 1000)),
                 GetHEXString(BuildFrame(QStringLiteral("00 03 0A 00 83 00 01 01 10 00 05 00 08"))));
    }

    // Spoiled answers for fault tests, and the frame log.
    void misbehavesForFewAnswers()
    {
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--misbehave"), QStringLiteral("crc"), QStringLiteral("--misbehave-count"),
                            QStringLiteral("1"), QStringLiteral("-v"), QStringLiteral("--timestamps")},
                           true),
                 qPrintable(sim.errorString()));
        QSerialPort port(sim.devicePath());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(9600));
        const QByteArray request = BuildFrame(QStringLiteral("00 03 00 07 00 01"));
        const QByteArray good = BuildFrame(QStringLiteral("00 03 02 00 00"));
        for (int i = 0; i < 2; ++i) {
            port.write(request);
            QVERIFY(port.waitForBytesWritten(1000));
            const QByteArray reply = readReply(port, good.size(), 3000);
            QCOMPARE(reply.size(), good.size());
            QCOMPARE(CheckCRC(reply, static_cast<qint16>(reply.size())), i == 1);
            const QStringList lines = sim.takeLines(2000);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QLatin1String("sent ")) && lines[0].endsWith(GetHEXString(reply)),
                     qPrintable(lines[0]));
        }
        QVERIFY(sim.stop());
        const QString log = QString::fromLocal8Bit(sim.stderrText());
        QVERIFY2(log.contains(QStringLiteral("RX ") + GetHEXString(request)), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("TX ") + GetHEXString(good)), qPrintable(log));
    }

    void signalsRemoveTheEntry_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalsRemoveTheEntry()
    {
        QFETCH(int, sig);
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("7")}), qPrintable(sim.errorString()));
        // Entries of others stay.
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM8"), QStringLiteral("/dev/null"));
        QCOMPARE(portsEntry(QStringLiteral("COM7")), sim.devicePath());
        // Signals the process directly, since the SIGINT row needs a signal that QProcess has no
        // call for.
        QCOMPARE(::kill(static_cast<pid_t>(sim.process().processId()), sig), 0);
        QVERIFY(sim.process().waitForFinished(5000));
        // A process killed by the signal's default action would be reported as CrashExit.
        // NormalExit with code 0 shows that the module caught the signal and ended by itself.
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QCOMPARE(portsEntry(QStringLiteral("COM7")), QString());
        QCOMPARE(portsEntry(QStringLiteral("COM8")), QStringLiteral("/dev/null"));
        QCOMPARE(portsEntry(QStringLiteral("OnlyListed")), QStringLiteral("true"));
        // This entry is the test's own and the module leaves it alone, so it is removed here
        // before the next row runs.
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM8"));
    }
};

QTEST_GUILESS_MAIN(TestVk83Sim)
#include "test_vk83sim.moc"
