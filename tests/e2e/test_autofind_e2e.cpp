// Auto-find through the real serial layer and real timers: the simulated
// module on a pseudo-terminal listed as COM3, answering at one line rate only.
// The scan must report it at that rate, on that port, and nowhere else; and
// "打开" afterwards must open the port at that rate and read the module.

#include "QtSerialLib.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "cComm.h"
#include "frmMain.h"
#include "ui_frmMain.h"

#include <QtTest>

class TestAutoFindE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }

    void findsModule_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("9600") << 9600;
        QTest::newRow("19200") << 19200;
        QTest::newRow("115200") << 115200;
    }
    void findsModule()
    {
        QFETCH(int, rate);
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--only-baud"),
                            QString::number(rate), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));

        QtSerialLib lib;
        frmMain w(lib);
        QStringList boxes;
        w.setMessageHandler([&](const QString &text, const QString &, QMessageBox::Icon) { boxes << text; });
        w.Load();
        Ui::frmMain *ui = w.form();
        QCOMPARE(ui->ComboPort->findText(QStringLiteral("COM3")), 0);
        ui->ComboPort->setCurrentIndex(-1);

        w.Command1_Click();
        QTRY_VERIFY_WITH_TIMEOUT(ui->Command1->isEnabled(), 60000);

        const QStringList lines = ui->txtMonitor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList answered = lines.filter(QStringLiteral("通讯正常"));
        // A scan that found nothing says what it saw, and who held the port
        // when it would not open (another program on this machine).
        const SioOpenError held = lib.sio_openError(3);
        const QString holder = held.holderPid > 0 ? QStringLiteral("\nCOM3 (%1) held by %2, pid %3")
                                                        .arg(sim.devicePath(), held.holderName)
                                                        .arg(held.holderPid)
                                                  : QString();
        QVERIFY2(!answered.isEmpty(), qPrintable(lines.join(QLatin1Char('\n')) + holder));
        QCOMPARE(answered, QStringList{QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯正常").arg(rate)});
        QCOMPARE(lines.filter(QStringLiteral("收到: ")).size(), 1);
        QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
        // Every rate below the module's was tried on COM3 and timed out.
        for (int other : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}) {
            if (other == rate)
                break;
            QVERIFY2(lines.contains(QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯超时").arg(other)),
                     qPrintable(QString::number(other)));
        }
        QCOMPARE(ui->ComboPort->currentText(), QStringLiteral("COM3"));
        QVERIFY(!w.oComm->PortOpen());
        QVERIFY(boxes.isEmpty());

        ui->cmdOpenPort->click();
        QVERIFY(w.oComm->PortOpen());
        QCOMPARE(lib.sio_getbaud(3), rate);
        QCOMPARE(ui->txtMonitor->toPlainText().contains(QStringLiteral("已按 %1 波特率打开 COM3").arg(rate)),
                 rate != 9600);
        ui->Command8->click();
        QTRY_COMPARE_WITH_TIMEOUT(ui->CH1->text(), QStringLiteral("25.3"), 3000);
        QVERIFY(boxes.isEmpty());
        w.cmdClosePort_Click();
        QVERIFY(sim.stop());
    }
};

QTEST_MAIN(TestAutoFindE2E)
#include "test_autofind_e2e.moc"
