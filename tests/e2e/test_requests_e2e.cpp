// Requests and replies end to end: the real window on the real serial layer,
// its port open on the simulated module over a pseudo-terminal. Each read
// shows the module's value, each write changes the module's register (read
// back through the window), an exception leaves the field blank, and the
// monitor lines are exactly the frames on the line.

#include "FrameCodec.h"
#include "LiveWindow.h"
#include "ui_frmMain.h"
#include "SimProcess.h"
#include "TestEnv.h"

#include <QtTest>

namespace {

QString sentLine(const QByteArray &frame)
{
    return QStringLiteral("发送: \n") + GetHEXString(frame) + QLatin1Char('\n');
}
QString recvLine(const QByteArray &frame)
{
    return QStringLiteral("接收: \n") + GetHEXString(frame) + QLatin1Char('\n');
}

} // namespace

class TestRequestsE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }
    void init() { TestEnv::resetSettings(); }

    // One button, one module set-up: the fields show the module's values,
    // or stay blank when the module answers with an exception.
    void readShowsModuleValue_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("exception");
        const QString set = QStringLiteral("--set");
        QTest::newRow("CH1") << QStringList{set, "0x28=253"} << QStringList{} << "Command8" << "00 03 00 28 00 01"
                             << QStringList{"CH1=25.3"} << false;
        QTest::newRow("CH2 below one degree") << QStringList{set, "0x29=-5"} << QStringList{} << "Command9"
                                              << "00 03 00 29 00 01" << QStringList{"CH2=-0.5"} << false;
        QTest::newRow("both channels, CH1 faulty")
            << QStringList{"--fault-ch1", set, "0x29=300"} << QStringList{} << "Command12" << "00 03 00 28 00 02"
            << QStringList{"CH1=错误", "CH2=30"} << false;
        QTest::newRow("module temperature") << QStringList{"--no-drift"} << QStringList{} << "Command25"
                                            << "00 03 00 05 00 01" << QStringList{"NtcTemp=29.1"} << false;
        QTest::newRow("offset 1") << QStringList{set, "0x17C=-25"} << QStringList{} << "Command2" << "00 03 01 7C 00 01"
                                  << QStringList{"just1=-2.5"} << false;
        QTest::newRow("offset 2") << QStringList{set, "0x17D=127"} << QStringList{} << "Command14"
                                  << "00 03 01 7D 00 01" << QStringList{"just2=12.7"} << false;
        QTest::newRow("both offsets") << QStringList{set, "0x17C=5", set, "0x17D=-128"} << QStringList{} << "Command22"
                                      << "00 03 01 7C 00 02" << QStringList{"just1=0.5", "just2=-12.8"} << false;
        QTest::newRow("upper limit CH2") << QStringList{set, "0x21D=32767"} << QStringList{"DACch=CH2"} << "Command50"
                                         << "00 03 02 1D 00 01" << QStringList{"ADCOUT1_H=3276.7"} << false;
        QTest::newRow("lower limit CH1") << QStringList{set, "0x230=-32768"} << QStringList{"DACch=CH1"} << "Command52"
                                         << "00 03 02 30 00 01" << QStringList{"ADCOUT1_L=-3276.8"} << false;
        QTest::newRow("full scale CH2, in tenths")
            << QStringList{set, "0x1B9=100"} << QStringList{"DACch=CH2"} << "Command18" << "00 03 01 B9 00 01"
            << QStringList{"DAC_FULL=10"} << false;
        QTest::newRow("output mode CH1") << QStringList{set, "0x244=0"} << QStringList{"DACch=CH1"} << "Command40"
                                         << "00 03 02 44 00 01" << QStringList{"DAC_MODE=0~20MA/0~10V"} << false;
        QTest::newRow("sensor type") << QStringList{set, "0x07=0x1E"} << QStringList{"sensor_type=K"} << "Command27"
                                     << "00 03 00 07 00 01" << QStringList{"sensor_type=RES"} << false;
        QTest::newRow("random ID") << QStringList{set, "0x21=65535"} << QStringList{} << "Command36"
                                   << "00 03 00 21 00 01" << QStringList{"random_ID=65535"} << false;
        QTest::newRow("stop bits") << QStringList{set, "0x08=2"} << QStringList{} << "Command65" << "00 03 00 08 00 01"
                                   << QStringList{"usart_stop=2.0"} << false;
        QTest::newRow("parity") << QStringList{set, "0x09=1"} << QStringList{} << "Command55" << "00 03 00 09 00 01"
                                << QStringList{"usart_PS=ODD"} << false;
        QTest::newRow("station address, not decoded") << QStringList{} << QStringList{"fhGPRSaddr=9"} << "Command20"
                                                      << "00 03 00 01 00 01" << QStringList{"fhGPRSaddr= "} << false;
        QTest::newRow("exception, CH1 stays blank")
            << QStringList{"--misbehave", "exception"} << QStringList{"CH1=7"} << "Command8" << "00 03 00 28 00 01"
            << QStringList{"CH1= "} << true;
        QTest::newRow("exception, both offsets stay blank")
            << QStringList{"--misbehave", "exception"} << QStringList{} << "Command22" << "00 03 01 7C 00 02"
            << QStringList{"just1= ", "just2= "} << true;
        QTest::newRow("exception, list stays unselected")
            << QStringList{"--misbehave", "exception"} << QStringList{"usart_PS=EVEN"} << "Command55"
            << "00 03 00 09 00 01" << QStringList{"usart_PS="} << true;
    }
    void readShowsModuleValue()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, inputs);
        QFETCH(QString, button);
        QFETCH(QString, request);
        QFETCH(QStringList, expected);
        QFETCH(bool, exception);

        SimProcess sim;
        QVERIFY2(sim.start(simArgs), qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        QVERIFY(lw.setInputs(inputs));
        lw.mark();
        QVERIFY2(lw.press(button), "no reply was handled");
        QTest::qWait(200); // nothing more may follow
        const QStringList wrong = lw.mismatches(expected);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        QVERIFY2(lw.boxes.isEmpty(), qPrintable(lw.boxes.join(QLatin1Char('|'))));

        const QByteArray req = BuildFrame(request);
        if (exception) {
            // Exception 04 to a read: function code 03 with bit 7 set.
            QCOMPARE(lw.w.RecvBytes, BuildFrame(QStringLiteral("00 83 04")));
        } else {
            QVERIFY(CheckCRC(lw.w.RecvBytes, qint16(lw.w.RecvBytes.size())));
            QCOMPARE(lw.w.RecvBytes.mid(0, 3), req.left(2) + char(2 * req.at(5)));
        }
        // After the module's first valid answer the window reads its number
        // (kept to check a reopen against); a refusal is said as such.
        const QString head = sentLine(req) + recvLine(lw.w.RecvBytes);
        const QString monitor = lw.monitorSinceMark();
        QVERIFY2(monitor.startsWith(head), qPrintable(monitor));
        const QString rest = monitor.mid(head.size());
        if (exception) {
            QVERIFY2(rest.endsWith(QStringLiteral(": 模块拒绝了请求 (异常码 4)\n")) &&
                         rest.count(QLatin1Char('\n')) == 1,
                     qPrintable(rest));
        } else {
            const QString numberRead = sentLine(BuildFrame(QStringLiteral("00 03 00 21 00 01")));
            QVERIFY2(rest.startsWith(numberRead + QStringLiteral("接收: \n00 03 02 ")), qPrintable(rest));
        }
        QVERIFY(sim.stop());
    }

    // A write, then the read of the same register through the window: the
    // module's register now holds what was typed. The write's echo is logged.
    void writeChangesModule_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("setter");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("offset 1, half to even") << QStringList{"just1=-0.25"} << "Command3" << "00 06 01 7C FF FE"
                                                << "Command2" << QStringList{"just1=-0.2"};
        QTest::newRow("both offsets, multiple-register write")
            << QStringList{"just1=1", "just2=-1"} << "Command19" << "00 10 01 7C 00 02 04 00 0A FF F6" << "Command22"
            << QStringList{"just1=1", "just2=-1"};
        QTest::newRow("offset 2 moves CH2") << QStringList{"just2=1.5"} << "Command13" << "00 06 01 7D 00 0F"
                                            << "Command9" << QStringList{"CH2=26.3"};
        QTest::newRow("upper limit CH2") << QStringList{"DACch=CH2", "ADCOUT1_H=50"} << "Command51"
                                         << "00 06 02 1D 01 F4"
                                         << "Command50" << QStringList{"ADCOUT1_H=50"};
        QTest::newRow("lower limit CH1") << QStringList{"DACch=CH1", "ADCOUT1_L=-3.5"} << "Command53"
                                         << "00 06 02 30 FF DD" << "Command52" << QStringList{"ADCOUT1_L=-3.5"};
        QTest::newRow("full scale CH1, plain integer")
            << QStringList{"DACch=CH1", "DAC_FULL=100"} << "Command28"
            << "00 06 01 B8 00 64" << "Command18" << QStringList{"DAC_FULL=10"};
        QTest::newRow("output mode CH2") << QStringList{"DACch=CH2", "DAC_MODE=0~20MA/0~10V"} << "Command41"
                                         << "00 06 02 45 00 00" << "Command40" << QStringList{"DAC_MODE=0~20MA/0~10V"};
        QTest::newRow("sensor type B") << QStringList{"sensor_type=B"} << "Command26" << "00 06 00 07 00 16"
                                       << "Command27" << QStringList{"sensor_type=B"};
        QTest::newRow("parity EVEN") << QStringList{"usart_PS=EVEN"} << "Command60" << "00 06 00 09 00 02"
                                     << "Command55" << QStringList{"usart_PS=EVEN"};
        QTest::newRow("stop bits 2.0") << QStringList{"usart_stop=2.0"} << "Command64" << "00 06 00 08 00 02"
                                       << "Command65" << QStringList{"usart_stop=2.0"};
        QTest::newRow("output value CH2, acknowledged") << QStringList{"DACch=CH2", "DACOUTDATA=4000"} << "Command17"
                                                        << "00 06 01 A5 0F A0" << QString() << QStringList{};
        QTest::newRow("enter debug mode, acknowledged")
            << QStringList{} << "Command16" << "00 06 01 0A 5A A5" << QString() << QStringList{};
    }
    void writeChangesModule()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, setter);
        QFETCH(QString, request);
        QFETCH(QString, reader);
        QFETCH(QStringList, expected);

        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift")}), qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        QVERIFY(lw.setInputs(inputs));
        lw.mark();
        QVERIFY2(lw.press(setter), "the write was not acknowledged");
        QVERIFY2(lw.boxes.isEmpty(), qPrintable(lw.boxes.join(QLatin1Char('|'))));
        const QByteArray req = BuildFrame(request);
        // A single write is echoed; the multiple write answers with its head.
        const QByteArray ack = req.at(1) == 0x10 ? BuildFrame(GetHEXString(req.left(6))) : req;
        QCOMPARE(lw.w.RecvBytes, ack);
        // The module's first answer is followed by the read of its number.
        const QString monitor = lw.monitorSinceMark();
        const QString numberRead = sentLine(BuildFrame(QStringLiteral("00 03 00 21 00 01")));
        QVERIFY2(monitor.startsWith(sentLine(req) + recvLine(ack) + numberRead), qPrintable(monitor));

        if (!reader.isEmpty()) {
            QVERIFY2(lw.press(reader), "the read-back got no reply");
            const QStringList wrong = lw.mismatches(expected);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        }
        QVERIFY(sim.stop());
    }
};

QTEST_MAIN(TestRequestsE2E)
#include "test_requests_e2e.moc"
