// The auto-find button in the main window, on the recording serial library
// and virtual time: monitor lines, port selection, and the window as the scan
// leaves it.

#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "TestEnv.h"
#include "VirtualTime.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "SettingsStore.h"
#include "UiLanguage.h"
#include "frmMain.h"
#include "ui_frmMain.h"

#include <QMenu>
#include <QtTest>

class TestAutoFindWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    void scan_data()
    {
        QTest::addColumn<QList<int>>("listed");     // ports that open when the window loads
        QTest::addColumn<int>("moduleRate");        // module on port 3 at this rate; 0: none
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("module on listed COM3") << QList<int>{1, 3} << 9600 << QStringLiteral("COM3");
        // The list is built afresh before the scan, so a port that came after
        // the load is scanned and selected.
        QTest::newRow("module on COM3, plugged in after load") << QList<int>{1} << 9600 << QStringLiteral("COM3");
        QTest::newRow("no module") << QList<int>{1, 3} << 0 << QStringLiteral("COM1");
    }
    // The scan starts with COM1 open and the reply fields filled in.
    void scan()
    {
        QFETCH(QList<int>, listed);
        QFETCH(int, moduleRate);
        QFETCH(QString, selectedAfter);

        FakeSerialLib lib;
        VirtualTime vt;
        frmMain w(lib, vt.clock());
        QStringList boxes;
        w.setMessageHandler([&](const QString &text, const QString &, QMessageBox::Icon) { boxes << text; });
        vt.attach(w.timerPCComm);
        vt.attach(w.Timer1);
        lib.openable = QSet<int>(listed.begin(), listed.end());
        w.Load();
        Ui::frmMain *ui = w.form();
        lib.openable << 3;

        const QByteArray reply = BuildFrame(QStringLiteral("00 03 0A 00 FD 00 F8 01 23 00 00 00 01"));
        lib.onWrite = [&](int port, const QByteArray &) {
            if (port == 3 && lib.baudOf.value(port) == moduleRate)
                lib.incoming[port] += reply;
        };

        ui->ComboPort->setCurrentIndex(ui->ComboPort->findText(QStringLiteral("COM1")));
        w.cmdOpenPort_Click();
        QVERIFY(w.oComm->PortOpen());
        ui->CH1->setText(QStringLiteral("25.3"));
        ui->just1->setText(QStringLiteral("-1.5"));
        ui->fhGPRSaddr->setText(QStringLiteral("1"));
        if (ui->bt->count() > 1)
            ui->bt->setCurrentIndex(1);
        ui->txtMonitor->clear();

        w.Command1_Click();
        QVERIFY(!ui->Command1->isEnabled());
        QCOMPARE(w.ReplyKind, -1);
        QCOMPARE(ui->CH1->text(), QStringLiteral(" "));
        QCOMPARE(ui->just1->text(), QStringLiteral(" "));
        QCOMPARE(ui->fhGPRSaddr->text(), QStringLiteral(" "));
        QCOMPARE(ui->bt->currentIndex(), 0);
        QVERIFY(!w.oComm->PortOpen()); // closed for the scan, panel untouched until it ends
        QVERIFY(ui->cmdClosePort->isEnabled());

        QVERIFY(vt.advanceUntil([&] { return ui->Command1->isEnabled(); }, 120000));
        QVERIFY(!w.oAC);
        QVERIFY(boxes.isEmpty());

        const QStringList lines = ui->txtMonitor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("开始检测: COM-1, 波特率 = 300"));
        QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
        const QString found = QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯正常").arg(moduleRate);
        if (moduleRate) {
            QCOMPARE(lines.mid(lines.size() - 5),
                     (QStringList{QStringLiteral("开始检测: COM-3, 波特率 = 9600"), QStringLiteral("收到: "),
                                  QStringLiteral("    ") + GetHEXString(reply), found, QStringLiteral("检测完成!")}));
            QCOMPARE(lines.filter(QStringLiteral("通讯正常")).size(), 1);
        } else {
            QVERIFY(lines.filter(QStringLiteral("通讯正常")).isEmpty());
            QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("完成检测: COM-16, 波特率 = 300, 通讯超时"));
        }
        QCOMPARE(ui->ComboPort->currentText(), selectedAfter);

        // The port is closed and the panel says so; replies settle as before.
        QVERIFY(!w.oComm->PortOpen());
        QVERIFY(ui->ComboPort->isEnabled());
        QVERIFY(ui->cmdOpenPort->isEnabled());
        QVERIFY(!ui->cmdClosePort->isEnabled());
        QVERIFY(!w.Timer1.isEnabled());
        QCOMPARE(w.Timer1.interval(), 300);
        QCOMPARE(w.ReplyKind, -1);
        // The found port is stored only when it is opened.
        QCOMPARE(SettingsStore::GetSetting(QStringLiteral("Config"), QStringLiteral("ComPort"), QString()),
                 QStringLiteral("1"));
    }

    // The poll timer wakes the window only while a port is open (or a frame
    // pending at a close ends): not after the load, not once a scan is over.
    void pollOnlyWhileAPortIsOpen()
    {
        FakeSerialLib lib;
        VirtualTime vt;
        frmMain w(lib, vt.clock());
        w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
        vt.attach(w.timerPCComm);
        vt.attach(w.Timer1);
        lib.openable = {1, 3};
        const QByteArray reply = BuildFrame(QStringLiteral("00 03 0A 00 FD 00 F8 01 23 00 00 00 01"));
        lib.onWrite = [&](int port, const QByteArray &) {
            if (port == 3 && lib.baudOf.value(port) == 9600)
                lib.incoming[port] += reply;
        };
        // Connected before the window's poll, so each tick is seen as the poll finds it.
        int ticks = 0, needless = 0;
        connect(&w.timerPCComm, &cTimer::Timer, this, [&] {
            ++ticks;
            if (!w.oComm->PortOpen() && w.oComm->FrameIdle())
                ++needless;
        });
        w.Load();
        Ui::frmMain *ui = w.form();
        vt.advance(60000);
        QCOMPARE(ticks, 0);

        ui->ComboPort->setCurrentIndex(ui->ComboPort->findText(QStringLiteral("COM1")));
        w.cmdOpenPort_Click();
        vt.advance(1000);
        QCOMPARE(ticks, 20);
        w.cmdClosePort_Click();
        QVERIFY(!w.timerPCComm.running());

        w.Command1_Click();
        QVERIFY(vt.advanceUntil([&] { return ui->Command1->isEnabled(); }, 120000));
        QVERIFY(ticks > 20); // the scan's probes were polled for answers
        QCOMPARE(needless, 0);
        QVERIFY(!w.timerPCComm.running());
        const int afterScan = ticks;
        vt.advance(60000);
        QCOMPARE(ticks, afterScan);
    }
    // A settings file its user wrote by hand goes through a working session
    // (open, close, auto-find, open the found port, a language switch) with
    // only the changed values changed: every comment, blank line, unknown key
    // and the order stay as written.
    void handWrittenSettingsSurviveASession()
    {
        const QStringList written = {
            QStringLiteral("; line 7, the kiln"),
            QStringLiteral("[Config]"),
            QStringLiteral("ComPort=2        ; the old adapter"),
            QStringLiteral("# the rate below is the tool's"),
            QStringLiteral("Extra=kept as written"),
            QString(),
            QStringLiteral("[Ports]"),
            QStringLiteral("OnlyListed=true"),
            QStringLiteral("; COM9=\\\\.\\COM12   (spare adapter)"),
            QStringLiteral("Unknown = value ; ours?"),
            QString(),
            QStringLiteral("[Mine]"),
            QStringLiteral("Anything=goes"),
        };
        {
            QFile f(SettingsStore::filePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(written.join(QLatin1Char('\n')).toUtf8() + '\n');
        }

        FakeSerialLib lib;
        VirtualTime vt;
        frmMain w(lib, vt.clock());
        w.setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
        vt.attach(w.timerPCComm);
        vt.attach(w.Timer1);
        lib.openable = {1, 3};
        const QByteArray reply = BuildFrame(QStringLiteral("00 03 0A 00 FD 00 F8 01 23 00 00 00 01"));
        lib.onWrite = [&](int port, const QByteArray &) {
            if (port == 3 && lib.baudOf.value(port) == 9600)
                lib.incoming[port] += reply;
        };
        w.Load();
        Ui::frmMain *ui = w.form();
        ui->ComboPort->setCurrentIndex(ui->ComboPort->findText(QStringLiteral("COM1")));
        w.cmdOpenPort_Click();
        QVERIFY(w.oComm->PortOpen());
        w.cmdClosePort_Click();
        w.Command1_Click();
        QVERIFY(vt.advanceUntil([&] { return ui->Command1->isEnabled(); }, 120000));
        QCOMPARE(ui->ComboPort->currentText(), QStringLiteral("COM3"));
        w.cmdOpenPort_Click();
        QVERIFY(w.oComm->PortOpen());

        std::unique_ptr<QMenu> menu(w.MonitorMenu());
        QAction *english = nullptr;
        for (QAction *a : menu->actions())
            if (a->menu())
                for (QAction *l : a->menu()->actions())
                    if (l->text() == QLatin1String("English"))
                        english = l;
        QVERIFY(english);
        english->trigger();
        UiLanguage::apply(QString());

        QStringList expected = written;
        expected[2] = QStringLiteral("ComPort=3        ; the old adapter");
        expected.insert(5, QStringLiteral("BaudRate=9600"));
        expected.insert(6, QStringLiteral("Language=en"));
        QFile f(SettingsStore::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList now = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(now.last(), QString());
        for (int i = 0; i < qMax(expected.size(), int(now.size()) - 1); ++i)
            QCOMPARE(QStringLiteral("%1: %2").arg(i + 1).arg(now.value(i)),
                     QStringLiteral("%1: %2").arg(i + 1).arg(expected.value(i)));
        TestEnv::resetSettings();
    }
};

QTEST_MAIN(TestAutoFindWindow)
#include "test_autofind_window.moc"
