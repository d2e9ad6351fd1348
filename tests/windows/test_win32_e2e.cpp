// The window on the Win32 serial layer against the simulated module, which
// e2e.sh serves on a pseudo-terminal mapped into the Wine prefix as COMn:
// the list, a read and a write, a port held by another program, and the plug
// pulled and put back. The test cannot signal the Linux simulator itself; it
// asks e2e.sh through a request file and waits until the file is taken.
#include "LiveWindow.h"
#include "TestEnv.h"
#include "ui_frmMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>

class TestWin32E2e : public QObject {
    Q_OBJECT

    int com = 0;
    QString syncDir;
    QString ctl;

    QStringList listed(LiveWindow &lw)
    {
        lw.w.RebuildPortList();
        QStringList out;
        for (int i = 0; i < lw.ui()->ComboPort->count(); ++i)
            out << lw.ui()->ComboPort->itemText(i);
        return out;
    }

    // "pull" or "insert": e2e.sh signals the simulator and removes the file.
    bool askDriver(const QString &what)
    {
        const QString path = syncDir + QStringLiteral("/request");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(what.toLatin1());
        f.close();
        return QTest::qWaitFor([&] { return !QFile::exists(path); }, 10000);
    }

private slots:
    void initTestCase()
    {
        com = qEnvironmentVariableIntValue("VK83_E2E_COM");
        syncDir = qEnvironmentVariable("VK83_E2E_SYNC");
        ctl = qEnvironmentVariable("VK83_E2E_CTL");
        QVERIFY2(com > 0 && !syncDir.isEmpty() && !ctl.isEmpty(),
                 "started by tests/windows/e2e.sh, which serves the module on a COM port");
        TestEnv::prepare();
    }
    void init()
    {
        TestEnv::resetSettings();
        // The system's own numbering, as on a technician's PC.
        SettingsStore::DeleteSetting("Ports", "OnlyListed");
    }

    void listsOpensReadsAndWrites()
    {
        LiveWindow lw;
        const QString name = QStringLiteral("COM%1").arg(com);
        // The prefix may map the machine's own serial ports too.
        QVERIFY2(listed(lw).contains(name), qPrintable(listed(lw).join(QLatin1Char(' '))));
        QVERIFY(lw.open(com));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.setInputs({QStringLiteral("just1=-0.25")}));
        QVERIFY(lw.press(QStringLiteral("Command3")));
        QVERIFY(lw.setInputs({QStringLiteral("just1=")}));
        QVERIFY(lw.press(QStringLiteral("Command2")));
        QCOMPARE(lw.shown(QStringLiteral("just1")), QStringLiteral("-0.2"));
        QVERIFY(lw.boxes.isEmpty());
        lw.ui()->cmdClosePort->click();
        // The window remembers the port in %APPDATA%\vk83tool.ini.
        QVERIFY2(SettingsStore::filePath().endsWith(QStringLiteral("/AppData/Roaming/vk83tool.ini")),
                 qPrintable(SettingsStore::filePath()));
        QCOMPARE(SettingsStore::GetSetting("Config", "ComPort"), QString::number(com));
    }

    void portHeldByAnotherProgram()
    {
        LiveWindow lw;
        QVERIFY(listed(lw).contains(QStringLiteral("COM%1").arg(com)));
        QProcess holder;
        holder.start(ctl, {QStringLiteral("-p"), QStringLiteral("COM%1").arg(com), QStringLiteral("watch"),
                           QStringLiteral("--interval"), QStringLiteral("0.2")});
        QVERIFY2(holder.waitForStarted(10000), qPrintable(holder.errorString()));
        // Its first sample means it has the port.
        QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine(); }, 15000));

        QVERIFY(!lw.open(com));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM%1 (COM%1) 正被其他程序使用").arg(com)});
        holder.kill();
        holder.waitForFinished(5000);
    }

    void plugPulledAndPutBack()
    {
        LiveWindow lw;
        QVERIFY(listed(lw).contains(QStringLiteral("COM%1").arg(com)));
        QVERIFY(lw.open(com));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        const QString before = lw.shown(QStringLiteral("CH1"));
        QVERIFY(!before.isEmpty());

        QVERIFY(askDriver(QStringLiteral("pull")));
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 5000));
        QVERIFY(lw.ui()->cmdOpenPort->isEnabled() && !lw.ui()->cmdClosePort->isEnabled());
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已断开: COM%1 (COM%1)\n").arg(com)));

        QVERIFY(askDriver(QStringLiteral("insert")));
        QVERIFY(QTest::qWaitFor([&] { return lw.w.oComm->PortOpen(); }, 5000));
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已恢复: COM%1 (COM%1)\n").arg(com)));
        lw.ui()->CH1->setText(QString());
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), before);
        QVERIFY(lw.boxes.isEmpty());
    }
};

QTEST_MAIN(TestWin32E2e)
#include "test_win32_e2e.moc"
