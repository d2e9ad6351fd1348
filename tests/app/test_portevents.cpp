// The port panel when devices misbehave, on the recording serial library and
// virtual time: why an open failed, a device lost while open and watched
// until it returns, the list built afresh, the rate auto-find found, and the
// monitor's menu.

#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "UiHelpers.h"
#include "VirtualTime.h"
#include "cComm.h"
#include "frmMain.h"
#include "ui_frmMain.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Box {
    QString text, caption;
    QMessageBox::Icon icon;
};

SioOpenError refused(const QString &group)
{
    SioOpenError e;
    e.reason = SioOpenError::NoPermission;
    e.user = QStringLiteral("tech");
    e.group = group;
    return e;
}

SioOpenError because(SioOpenError::Reason reason, const QString &text = QString())
{
    SioOpenError e;
    e.reason = reason;
    e.systemText = text;
    return e;
}

} // namespace

Q_DECLARE_METATYPE(SioOpenError)

class TestPortEvents : public QObject {
    Q_OBJECT

    FakeSerialLib *lib = nullptr;
    VirtualTime *vt = nullptr;
    frmMain *w = nullptr;
    QList<Box> boxes;

    Ui::frmMain *ui() { return w->form(); }

    void makeWindow(QSet<int> openable)
    {
        lib = new FakeSerialLib;
        vt = new VirtualTime;
        lib->openable = openable;
        lib->paths = {{1, QStringLiteral("/dev/ttyUSB0")},
                      {2, QStringLiteral("/dev/ttyUSB1")},
                      {3, QStringLiteral("/dev/ttyACM0")},
                      {4, QStringLiteral("/dev/ttyS0")}};
        w = new frmMain(*lib, vt->clock());
        vt->attach(w->timerPCComm);
        vt->attach(w->Timer1);
        vt->attach(w->timerWatch);
        boxes.clear();
        w->setMessageHandler(
            [this](const QString &t, const QString &c, QMessageBox::Icon i) { boxes << Box{t, c, i}; });
        w->Load();
    }
    bool openCom(int n)
    {
        ui()->ComboPort->setCurrentIndex(ui()->ComboPort->findText(QStringLiteral("COM%1").arg(n)));
        ui()->cmdOpenPort->click();
        return w->oComm->PortOpen();
    }
    QStringList monitorLines() { return ui()->txtMonitor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    bool panelOpen()
    {
        return !ui()->cmdOpenPort->isEnabled() && ui()->cmdClosePort->isEnabled() && !ui()->ComboPort->isEnabled();
    }
    bool panelClosed()
    {
        return ui()->cmdOpenPort->isEnabled() && !ui()->cmdClosePort->isEnabled() && ui()->ComboPort->isEnabled();
    }

private slots:
    void initTestCase() { TestEnv::prepare(); }
    void init() { TestEnv::resetSettings(); }
    void cleanup()
    {
        delete w;
        w = nullptr;
        delete vt;
        vt = nullptr;
        delete lib;
        lib = nullptr;
    }

    void openFailureSaysWhy_data()
    {
        QTest::addColumn<SioOpenError>("error");
        QTest::addColumn<QString>("failing"); // a set-up step that fails instead
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("device"); // of COM2; /dev/ttyUSB1 when empty
        const QString head = QStringLiteral("打开失败: COM2 (/dev/ttyUSB1): ");
        QTest::newRow("held elsewhere") << because(SioOpenError::Busy) << QString() << head + "正被其他程序使用"
                                        << QString();
        // Windows' own device for COM2 is COM2: the port is named once.
        QTest::newRow("held elsewhere, its device named as the port")
            << because(SioOpenError::Busy) << QString() << QStringLiteral("打开失败: COM2: 正被其他程序使用")
            << QStringLiteral("com2");
        QTest::newRow("held elsewhere, another device of that name")
            << because(SioOpenError::Busy) << QString()
            << QStringLiteral("打开失败: COM2 (\\\\.\\COM2): 正被其他程序使用") << QStringLiteral("\\\\.\\COM2");
#ifndef Q_OS_WIN // Windows refuses a port only as held elsewhere
        QTest::newRow("group dialout") << refused("dialout") << QString()
                                       << head + "没有权限\n请把用户 tech 加入组 dialout 后重新登录" << QString();
#endif
        QTest::newRow("gone") << because(SioOpenError::Missing) << QString() << head + "设备已不存在" << QString();
        QTest::newRow("other") << because(SioOpenError::Other, "Input/output error") << QString()
                               << head + "Input/output error" << QString();
        QTest::newRow("line settings refused")
            << SioOpenError() << QStringLiteral("sio_ioctl") << head + "无法设置串口参数" << QString();
    }
    void openFailureSaysWhy()
    {
        QFETCH(SioOpenError, error);
        QFETCH(QString, failing);
        QFETCH(QString, text);
        QFETCH(QString, device);
        makeWindow({1, 2});
        if (!device.isEmpty()) {
            lib->paths[2] = device;
            lib->refreshPorts();
        }
        if (failing.isEmpty()) {
            lib->openable = {1};
            lib->openErrors[2] = error;
        } else {
            lib->failing << failing;
        }
        QVERIFY(!openCom(2));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, text);
        QCOMPARE(boxes[0].caption, QStringLiteral("打开串口"));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QVERIFY(panelClosed());
        // A port that did not open is not remembered for the next start or vk83ctl.
        QVERIFY(SettingsStore::GetSetting("Config", "ComPort") != QStringLiteral("2"));
    }

    // A device only root may open: never "join root", a udev rule instead.
    void rootOnlyDeviceNeedsUdevRule()
    {
#ifdef Q_OS_WIN
        QSKIP("udev and the dialout group are Linux's");
#endif
        makeWindow({1, 2});
        lib->openable = {1};
        lib->openErrors[2] = refused(QStringLiteral("root"));
        QVERIFY(!openCom(2));
        QCOMPARE(boxes.size(), 1);
        const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("打开失败: COM2 (/dev/ttyUSB1): 没有权限"));
        QVERIFY2(lines[1].contains(QStringLiteral("udev")) && lines[1].contains(QStringLiteral("/etc/udev/rules.d/")),
                 qPrintable(lines[1]));
        QVERIFY(!boxes[0].text.contains(QStringLiteral("加入组 root")));
    }

    // No port opens because this user may not: the box says so, at load and
    // at a rebuild that again finds nothing. On-board ttyS ports stay out.
    void noPortBoxNamesRefusedDevices()
    {
#ifdef Q_OS_WIN
        QSKIP("on-board ttyS ports and the dialout group are Linux's");
#endif
        FakeSerialLib fake;
        fake.paths = {{1, QStringLiteral("/dev/ttyUSB0")},
                      {2, QStringLiteral("/dev/ttyACM0")},
                      {3, QStringLiteral("/dev/ttyS0")}};
        fake.openErrors = {{1, refused("dialout")}, {2, refused("dialout")}, {3, refused("dialout")}};
        frmMain win(fake);
        QList<Box> seen;
        win.setMessageHandler([&](const QString &t, const QString &c, QMessageBox::Icon i) { seen << Box{t, c, i}; });
        win.Load();
        const QString expected =
            QStringLiteral("未发现串口!\n打开失败: COM1 (/dev/ttyUSB0): 没有权限\n"
                           "打开失败: COM2 (/dev/ttyACM0): 没有权限\n请把用户 tech 加入组 dialout 后重新登录");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, expected);
        QCOMPARE(seen[0].caption, QStringLiteral("警告"));
        win.form()->ComboPort->showPopup();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[1].text, expected);
        // Nothing refused, nothing there: a rebuild shows no box.
        fake.openErrors.clear();
        win.form()->ComboPort->showPopup();
        QCOMPARE(seen.size(), 2);
    }

    // The list follows the devices each time it opens; the selection stays
    // only while its number names the same device.
    void rebuildOnPopup_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("nothing changed") << "" << "COM2";
        QTest::newRow("adapter added") << "add3" << "COM2";
        QTest::newRow("selected port gone") << "drop2" << "";
        QTest::newRow("number names another device") << "renumber2" << "";
    }
    void rebuildOnPopup()
    {
        QFETCH(QString, change);
        QFETCH(QString, selectedAfter);
        makeWindow({1, 2});
        ui()->ComboPort->setCurrentIndex(1);
        if (change == "add3")
            lib->openable << 3;
        else if (change == "drop2")
            lib->openable.remove(2);
        else if (change == "renumber2")
            lib->paths[2] = QStringLiteral("/dev/ttyUSB7");
        const int refreshes = lib->refreshCount;
        ui()->ComboPort->showPopup();
        ui()->ComboPort->hidePopup();
        QCOMPARE(lib->refreshCount, refreshes + 1);
        QStringList items;
        for (int i = 0; i < ui()->ComboPort->count(); ++i)
            items << ui()->ComboPort->itemText(i);
        QStringList want{"COM1", "COM2", "COM3"};
        if (change != "add3")
            want.removeAll("COM3");
        if (change == "drop2")
            want.removeAll("COM2");
        QCOMPARE(items, want);
        QCOMPARE(ui()->ComboPort->currentIndex() < 0 ? QString() : ui()->ComboPort->currentText(), selectedAfter);
        QCOMPARE(ui()->ComboPort->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(boxes.isEmpty());
        QVERIFY(!w->oComm->PortOpen());

        // An open port is not disturbed by the list.
        QVERIFY(openCom(1));
        ui()->ComboPort->showPopup();
        QCOMPARE(lib->refreshCount, refreshes + 1);
        QVERIFY(lib->openNow.contains(1));
    }

    // Lost while open: closed within a poll, said in the monitor, requests
    // find the port closed; watched a few times a second without opening
    // while the device is away; reopened with the same settings once back.
    void lossAndRestore_data()
    {
        QTest::addColumn<bool>("unended");
        QTest::addColumn<QString>("said");
        QTest::newRow("the device went") << false << QStringLiteral("串口已断开: COM1 (/dev/ttyUSB0)");
        QTest::newRow("the driver kept an operation")
            << true << QStringLiteral("串口已断开: COM1 (/dev/ttyUSB0), 驱动程序未按要求结束操作");
    }
    void lossAndRestore()
    {
        QFETCH(bool, unended);
        QFETCH(QString, said);
        SettingsStore::SaveSetting("Config", "ComPort", "1");
        SettingsStore::SaveSetting("Config", "BaudRate", "19200");
        makeWindow({1, 2});
        QVERIFY(openCom(1));
        QVERIFY(lib->calls.contains("sio_ioctl(1,13,3)"));
        ui()->txtMonitor->clear();

        lib->lost << 1;
        lib->absent << 1;
        if (unended)
            lib->unended << 1;
        vt->advance(60);
        QVERIFY(!w->oComm->PortOpen());
        QVERIFY(panelClosed());
        QCOMPARE(monitorLines(), QStringList{said});
        ui()->Command8->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("串口未打开!"));

        // The list built while the device is away leaves it out.
        ui()->ComboPort->showPopup();
        ui()->ComboPort->hidePopup();
        QCOMPARE(ui()->ComboPort->count(), 1);
        QCOMPARE(ui()->ComboPort->currentIndex(), -1);

        lib->calls.clear();
        lib->presentChecks = 0;
        vt->advance(10000);
        QVERIFY2(lib->presentChecks >= 20 && lib->presentChecks <= 41, qPrintable(QString::number(lib->presentChecks)));
        QVERIFY(lib->calls.filter("sio_open").isEmpty());

        lib->absent.remove(1);
        lib->calls.clear();
        QVERIFY(vt->advanceUntil([&] { return w->oComm->PortOpen(); }, 300));
        QVERIFY(panelOpen());
        QVERIFY(lib->calls.contains("sio_ioctl(1,13,3)"));
        QCOMPARE(monitorLines().last(), QStringLiteral("串口已恢复: COM1 (/dev/ttyUSB0)"));
        QCOMPARE(ui()->ComboPort->currentText(), QStringLiteral("COM1"));
        QCOMPARE(ui()->ComboPort->currentIndex(), 0);
        QCOMPARE(boxes.size(), 1);
        // Restored, the watch is over.
        lib->presentChecks = 0;
        vt->advance(2000);
        QCOMPARE(lib->presentChecks, 0);
    }

    // The user's own choice ends the watch.
    void userEndsWatch()
    {
        makeWindow({1, 2});
        QVERIFY(openCom(1));
        lib->lost << 1;
        lib->absent << 1;
        vt->advance(60);
        QVERIFY(panelClosed());
        QVERIFY(openCom(2));
        lib->absent.remove(1);
        lib->calls.clear();
        vt->advance(2000);
        QVERIFY(lib->calls.filter("sio_open").isEmpty());
        QCOMPARE(w->oComm->Line().PortNo, 2);
        QVERIFY(!monitorLines().last().startsWith(QStringLiteral("串口已恢复")));
        ui()->cmdClosePort->click();
        vt->advance(2000);
        QVERIFY(!w->oComm->PortOpen());
    }

    // A module found at 19200 is opened at 19200, and the rate is kept with
    // the port for the next start.
    void openAtFoundRate()
    {
        makeWindow({1});
        const QByteArray reply = BuildFrame(QStringLiteral("00 03 0A 00 FD 00 F8 01 23 00 00 00 01"));
        lib->onWrite = [&](int port, const QByteArray &) {
            if (port == 1 && lib->baudOf.value(port) == 19200)
                lib->incoming[port] += reply;
        };
        w->Command1_Click();
        QVERIFY(vt->advanceUntil([&] { return ui()->Command1->isEnabled(); }, 120000));
        QCOMPARE(ui()->ComboPort->currentText(), QStringLiteral("COM1"));
        lib->calls.clear();
        ui()->txtMonitor->clear();
        ui()->cmdOpenPort->click();
        QVERIFY(w->oComm->PortOpen());
        QVERIFY(lib->calls.contains("sio_ioctl(1,13,3)"));
        QCOMPARE(monitorLines(), QStringList{"已按 19200 波特率打开 COM1"});
        QCOMPARE(SettingsStore::GetSetting("Config", "BaudRate"), QStringLiteral("19200"));
    }

    // A port that vanishes under a scan is an attempt without an answer: no
    // loss line, no watch, and the scan goes on to the next port.
    void lostDuringScan()
    {
        makeWindow({1, 2});
        lib->onWrite = [&](int port, const QByteArray &) {
            if (port == 1)
                lib->lost << 1;
        };
        w->Command1_Click();
        QVERIFY(vt->advanceUntil([&] { return ui()->Command1->isEnabled(); }, 120000));
        const QStringList lines = monitorLines();
        QVERIFY(lines.filter(QStringLiteral("串口已断开")).isEmpty());
        QVERIFY(lines.contains(QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯超时")));
        QVERIFY(lines.contains(QStringLiteral("开始检测: COM-2, 波特率 = 300")));
        QVERIFY(!w->timerWatch.isEnabled());
        QVERIFY(boxes.isEmpty());
    }

    void rememberedRate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("port"); // remembered port
        QTest::addColumn<int>("code");     // baud code of the open of COM1
        QTest::newRow("19200 with COM1") << "19200" << "1" << 13;
        QTest::newRow("19200 with COM2") << "19200" << "2" << 12;
        QTest::newRow("absent") << "" << "1" << 12;
        QTest::newRow("not a number") << "fast" << "1" << 12;
        QTest::newRow("not a rate of the table") << "56000" << "1" << 12;
        QTest::newRow("negative") << "-9600" << "1" << 12;
    }
    void rememberedRate()
    {
        QFETCH(QString, stored);
        QFETCH(QString, port);
        QFETCH(int, code);
        SettingsStore::SaveSetting("Config", "ComPort", port);
        if (!stored.isEmpty())
            SettingsStore::SaveSetting("Config", "BaudRate", stored);
        makeWindow({1, 2});
        QVERIFY(openCom(1));
        QVERIFY2(lib->calls.contains(QStringLiteral("sio_ioctl(1,%1,3)").arg(code)), qPrintable(lib->calls.join(' ')));
        QCOMPARE(monitorLines().filter(QStringLiteral("波特率打开")).size(), code == 12 ? 0 : 1);
    }

    // The monitor's menu: the standard entries, auto-find and save.
    void monitorMenu()
    {
        makeWindow({1});
        w->AppendMonitor(QStringLiteral("发送: \r\n00 03 00 28 00 01 04 03"));
        std::unique_ptr<QMenu> menu(w->MonitorMenu());
        QAction *find = nullptr, *save = nullptr;
        for (QAction *a : menu->actions()) {
            if (a->text() == QStringLiteral("自动查找"))
                find = a;
            if (a->text() == QStringLiteral("保存..."))
                save = a;
        }
        QVERIFY(find && save);
        QVERIFY(menu->actions().size() > 4); // copy, select all, ... stay

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("monitor.txt"));
        w->setSaveFileChooser([&] { return file; });
        save->trigger();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), UiHelpers::monitorText(ui()->txtMonitor));
        QVERIFY(boxes.isEmpty());

        w->setSaveFileChooser([&] { return dir.filePath(QStringLiteral("no/such/folder/monitor.txt")); });
        save->trigger();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("保存失败: ") + dir.filePath("no/such/folder/monitor.txt")),
                 qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(QLatin1Char('\n')));

        find->trigger();
        QVERIFY(!ui()->Command1->isEnabled());
        std::unique_ptr<QMenu> during(w->MonitorMenu());
        for (QAction *a : during->actions())
            if (a->text() == QStringLiteral("自动查找"))
                QVERIFY(!a->isEnabled());
        QVERIFY(vt->advanceUntil([&] { return ui()->Command1->isEnabled(); }, 120000));
    }

    void f5StartsAutoFind()
    {
        makeWindow({1});
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_F5);
        QVERIFY(!ui()->Command1->isEnabled());
        QVERIFY(vt->advanceUntil([&] { return ui()->Command1->isEnabled(); }, 120000));
    }
};

QTEST_MAIN(TestPortEvents)
#include "test_portevents.moc"
