// The window's request and reply path on a fake serial library and a virtual
// clock: closed port, exact frames and monitor lines, the settle timing,
// joined frames, exception replies, input messages and the baud-rate guard.
#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "VirtualTime.h"
#include "cComm.h"
#include "frmMain.h"
#include "cPortOwner.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QtTest>
#include <memory>

namespace {

// One message the window wanted to show, as the handler set in init() records it, so no modal
// dialog can hold up a test.
struct Box {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

// Takes the bytes without their CRC; BuildFrame appends the two CRC bytes, so "00 03 02 00 FD"
// becomes the 7 bytes that DataLen() is compared with below.
QByteArray frame(const char *hex)
{
    return BuildFrame(QString::fromLatin1(hex));
}

} // namespace

// Each test gets a new fake library, virtual clock and window from init(). The tests press real
// buttons, put reply bytes into lib->incoming, step the clock, and then compare the fields, the
// written frames and the monitor text.
class TestWindowRequests : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSerialLib> lib;
    // Declared after lib and before w, because the window is built from both; members are
    // destroyed in reverse order, so the window goes first here as in cleanup().
    std::unique_ptr<VirtualTime> vt;
    std::unique_ptr<frmMain> w;
    QList<Box> boxes;
    QString monitorBefore;

    Ui::frmMain *ui() const { return w->form(); }

    // The mark is set after opening, so whatever opening adds to the monitor is left out of
    // newMonitorText(). A failed QCOMPARE returns from this helper only; the calling test carries
    // on, already recorded as failed.
    void openPort()
    {
        QCOMPARE(w->oComm->OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
        markMonitor();
    }
    void markMonitor() { monitorBefore = ui()->txtMonitor->toPlainText(); }
    // What the monitor gained since markMonitor(), line breaks as "\n".
    QString newMonitorText() const { return ui()->txtMonitor->toPlainText().mid(monitorBefore.size()); }
    // Frames written to port 1, oldest first; value() gives an empty list when nothing has been
    // written.
    QList<QByteArray> sent() const { return lib->written.value(1); }

private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }

    // Runs before each test. The order matters: settings are reset before the window can read
    // them, and the timers and the message handler are in place before Load(), so nothing in it
    // runs on real time or opens a dialog.
    void init()
    {
        TestEnv::resetSettings();
        lib = std::make_unique<FakeSerialLib>();
        lib->openable = {1};
        vt = std::make_unique<VirtualTime>();
        w = std::make_unique<frmMain>(*lib, vt->clock());
        vt->attach(w->timerPCComm);
        vt->attach(w->Timer1);
        boxes.clear();
        w->setMessageHandler([this](const QString &text, const QString &caption, QMessageBox::Icon icon) {
            boxes << Box{text, caption, icon};
        });
        w->Load();
        // Messages and monitor text from Load() are dropped, so a test counts only what it causes
        // itself.
        boxes.clear();
        markMonitor();
    }

    // The window goes first, since it was built on the library and the clock.
    void cleanup()
    {
        w.reset();
        vt.reset();
        lib.reset();
    }

    // The click blanks CH1 and sets ReplyKind to 2 even though the port is closed; only the frame
    // and its monitor line are missing.
    void closedPort()
    {
        ui()->CH1->setText(QStringLiteral("12"));
        ui()->Command8->click();
        QCOMPARE(ui()->CH1->text(), QStringLiteral(" "));
        QCOMPARE(w->ReplyKind, 2);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("串口未打开!"));
        QCOMPARE(boxes[0].caption, QStringLiteral("QT58调试软件"));
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
        QVERIFY(sent().isEmpty());
        QCOMPARE(newMonitorText(), QString());
    }

    void inputTestFails()
    {
        openPort();
        // A marker value: it must still be 31 at the end, which shows that a refused input leaves
        // the pending reply kind alone.
        w->ReplyKind = 31;
        ui()->ADCOUT1_H->setText(QStringLiteral("abc"));
        ui()->Command51->click(); // no channel chosen
        // With a channel chosen, the second click gets past the first check and fails on "abc"
        // instead.
        ui()->DACch->setCurrentIndex(0);
        ui()->Command51->click();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].text, QStringLiteral("请先选择通道\r\n"));
        QCOMPARE(boxes[1].text, QStringLiteral("请先输入正确的数据值\r\n"));
        for (const Box &b : boxes) {
            QCOMPARE(b.caption, QStringLiteral("QT58调试软件"));
            QCOMPARE(b.icon, QMessageBox::NoIcon);
        }
        QCOMPARE(w->ReplyKind, 31);
        QVERIFY(sent().isEmpty());
        QCOMPARE(newMonitorText(), QString());
    }

    // Each row gives a button, the request without its CRC, and the ReplyKind it must leave: 0 for
    // the plain writes, 22 for the read, and 4 for entering debug, although that is a write too.
    void requestSentAndLogged_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("kind");
        QTest::newRow("offset 1, typed 7c in upper case") << "Command3" << "00 06 01 7C 00 19" << 0;
        QTest::newRow("both offsets") << "Command19" << "00 10 01 7C 00 02 04 00 19 FF F6" << 0;
        QTest::newRow("output value CH2") << "Command17" << "00 06 01 A5 0F A0" << 0;
        QTest::newRow("sensor type B") << "Command26" << "00 06 00 07 00 16" << 0;
        QTest::newRow("read full scale CH2") << "Command18" << "00 03 01 B9 00 01" << 22;
        QTest::newRow("enter debug, value from the settings") << "Command16" << "00 06 01 0A 12 34" << 4;
        QTest::newRow("leave debug, default value") << "Command38" << "00 06 01 0A A5 5A" << 0;
    }
    void requestSentAndLogged()
    {
        QFETCH(QString, button);
        QFETCH(QString, request);
        QFETCH(int, kind);
        // Saved after Load(), so the 12 34 in the "enter debug" row shows that the value is read
        // later than that. The value for leaving debug is not saved, which is why its row expects
        // the default A5 5A.
        SettingsStore::SaveSetting(QStringLiteral("Module"), QStringLiteral("DebugEnter"), QStringLiteral("1234"));
        openPort();
        // All inputs are filled for every row, though a row uses only its own. Offsets are sent in
        // tenths: 2.5 becomes 25, hex 00 19, and -1 becomes -10, hex FF F6 in two's complement.
        // The output value goes unscaled: 4000 is hex 0F A0.
        ui()->just1->setText(QStringLiteral("2.5"));
        ui()->just2->setText(QStringLiteral("-1"));
        ui()->DACch->setCurrentIndex(1);
        ui()->DACOUTDATA->setText(QStringLiteral("4000"));
        // The list position is not what is sent: entry 8 goes out as hex 16, which is 22.
        ui()->sensor_type->setCurrentIndex(8);
        auto *b = w->findChild<QPushButton *>(button);
        // A wrong button name in the table fails here rather than crashing at the click.
        QVERIFY(b);
        b->click();
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].text));
        const QByteArray expected = BuildFrame(request);
        QCOMPARE(sent(), QList<QByteArray>{expected});
        QCOMPARE(w->ReplyKind, kind);
        QCOMPARE(newMonitorText(), QStringLiteral("发送: \n") + GetHEXString(expected) + QLatin1Char('\n'));
    }

    void replyDecodedAfterSettle()
    {
        openPort();
        ui()->Command8->click();
        markMonitor();
        // The data bytes 00 FD are 253, shown in tenths as 25.3.
        const QByteArray reply = frame("00 03 02 00 FD");
        lib->incoming[1] = reply;
        // First poll at 50 ms, frame end reported after more than 100 ms of
        // silence, then the 300 ms settle: nothing can show before 500 ms.
        vt->advance(450);
        QCOMPARE(ui()->CH1->text(), QStringLiteral(" "));
        // Allows up to 750 ms in all, which leaves room for the polling steps on top of the 500 ms
        // minimum.
        QVERIFY(vt->advanceUntil([&] { return ui()->CH1->text() != QStringLiteral(" "); }, 300));
        QCOMPARE(ui()->CH1->text(), QStringLiteral("25.3"));
        QCOMPARE(w->RecvBytes, reply);
        // The module's first answer is followed by the read of its number.
        QCOMPARE(newMonitorText(), QStringLiteral("接收: \n") + GetHEXString(reply) + QStringLiteral("\n发送: \n") +
                                       GetHEXString(frame("00 03 00 21 00 01")) + QLatin1Char('\n'));
        QVERIFY(!w->Timer1.isEnabled());
        QCOMPARE(w->ReplyKind, 2); // never reset
    }

    // A frame coming in when a request is due is let end, shown as
    // received, and passed over: the request goes on a quiet line, and only
    // what comes after it is its answer.
    void staleBytesDiscardedBeforeSending()
    {
        openPort();
        const QByteArray stale = frame("00 03 02 00 FD");
        lib->incoming[1] = stale;
        // The poll at 50 ms has fetched the 7 bytes, but the silence that ends a frame has not
        // passed yet, so the click below meets a half-finished reception.
        vt->advance(60); // gathered, frame not yet ended
        QCOMPARE(w->oComm->DataLen(), 7);
        // The answer is queued only once the matching request is written, so it cannot be mistaken
        // for part of the stale frame. Its data 01 2C is 300, shown as 30.
        lib->onWrite = [this](int, const QByteArray &data) {
            if (data == frame("00 03 00 29 00 01"))
                lib->incoming[1] += frame("00 03 02 01 2C");
        };
        ui()->Command9->click();
        QVERIFY(sent().isEmpty());
        // Covers the end of the stale frame, the delayed request and its answer. CH2 showing 30
        // and not 25.3 proves which frame was decoded.
        vt->advance(1000);
        QCOMPARE(sent().value(0), frame("00 03 00 29 00 01"));
        QCOMPARE(ui()->CH2->text(), QStringLiteral("30"));
        QVERIFY(
            newMonitorText().startsWith(QStringLiteral("接收: \n") + GetHEXString(stale) + QStringLiteral("\n发送: ")));
    }

    void joinedFramesFailTheCrc()
    {
        openPort();
        ui()->CH1->setText(QStringLiteral("7"));
        ui()->Command8->click();
        markMonitor();
        lib->incoming[1] = frame("00 03 02 00 FD");
        // Polling at 50 ms plus more than 100 ms of silence puts the frame end before 250 ms,
        // while the 300 ms settle is still running. The second frame therefore lands in the same
        // buffer.
        vt->advance(250); // the first frame's end is reported, Timer1 runs
        QVERIFY(w->Timer1.isEnabled());
        lib->incoming[1] = frame("00 03 02 00 FA");
        vt->advance(1500);
        QCOMPARE(ui()->CH1->text(), QStringLiteral(" "));
        // Neither is logged as a frame; the request is said to have got none.
        QCOMPARE(newMonitorText(), QStringLiteral("CH1 读取: 应答与请求不符\n"));
        // Two frames of 7 bytes each were taken as one block, whose CRC cannot match.
        QCOMPARE(w->RecvBytes.size(), 14);
    }

    void exceptionReplyLoggedNotDecoded()
    {
        openPort();
        ui()->Command12->click();
        markMonitor();
        // Function 03 with its top bit set gives 83, the Modbus form of a refusal; the next byte
        // is the exception code, 2.
        const QByteArray reply = frame("00 83 02");
        lib->incoming[1] = reply;
        vt->advance(1000);
        QCOMPARE(ui()->CH1->text(), QStringLiteral(" "));
        QCOMPARE(ui()->CH2->text(), QStringLiteral(" "));
        QCOMPARE(newMonitorText(), QStringLiteral("接收: \n") + GetHEXString(reply) +
                                       QStringLiteral("\nCH1 和 CH2 读取: 模块拒绝了请求 (异常码 2)\n"));
    }

    // The click clears the selection to -1, so the old entry cannot pass for a reading. The reply
    // value 00 1E, which is 30, then selects the entry RES.
    void listReplyAndClearedList()
    {
        openPort();
        ui()->sensor_type->setCurrentIndex(3);
        ui()->Command27->click();
        QCOMPARE(ui()->sensor_type->currentIndex(), -1);
        lib->incoming[1] = frame("00 03 02 00 1E");
        vt->advance(1000);
        QCOMPARE(ui()->sensor_type->currentText(), QStringLiteral("RES"));
    }

    void noMonitorLinesWhenNotAllowed()
    {
        openPort();
        w->AllowMonitor = false;
        ui()->Command8->click();
        lib->incoming[1] = frame("00 03 02 00 FD");
        vt->advance(1000);
        // The request, and after its answer the read of the module's number.
        QCOMPARE(sent().size(), 2);
        QCOMPARE(ui()->CH1->text(), QStringLiteral("25.3"));
        QCOMPARE(newMonitorText(), QString());
    }

    // While a scan owns Timer1 the window neither restarts nor stops it and
    // leaves the gathered bytes to the scanner.
    void scanLeavesTimerAndBytesAlone()
    {
        openPort();
        // Submitting an exchange with the scanner as asker is what makes the window treat the port
        // as taken.
        cPortOwner::Exchange scan;
        scan.asker = cPortOwner::Asker::Scanner;
        w->Owner().Submit(scan);
        // At 10 ms the timer comes due many times within the 400 ms below, so a handler that
        // stopped it or took the bytes would be noticed.
        w->Timer1.setInterval(10);
        w->Timer1.setEnabled(true);
        lib->incoming[1] = frame("00 03 02 00 FD");
        vt->advance(400);
        QVERIFY(w->Timer1.isEnabled());
        QCOMPARE(w->oComm->DataLen(), 7);
        QCOMPARE(newMonitorText(), QString());
    }

    // A write that fails is told with its reason, never logged as sent.
    void failedWrite()
    {
        openPort();
        // Makes the fake's write call fail while the port stays open, so the failure is reported
        // in the monitor and not in a message box.
        lib->failing << QStringLiteral("sio_write");
        ui()->Command8->click();
        QVERIFY(sent().isEmpty());
        QCOMPARE(newMonitorText(), QStringLiteral("发送失败: write failed (result -3)\n"));
        QVERIFY(boxes.isEmpty());
    }

    // 模块温度 读取, then CH1 读取 at once, against modules and adapters that
    // misbehave: whenever looked at, each field shows its own register's
    // value or nothing; a request that got no valid answer is named in the
    // monitor.
    void misbehavingModule_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("copyMs");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answers at once") << 5 << -1 << false << true;
        for (int copy : {1, 2, 5, 8, 20})
            QTest::addRow("answers twice, copy %d ms later", copy) << 5 << copy << false << true;
        QTest::newRow("answers 0.6 s late") << 600 << -1 << false << true;
        for (int late : {1100, 1500, 2000, 3000})
            QTest::addRow("answers %.1f s late", late / 1000.0) << late << -1 << false << false;
        QTest::newRow("adapter echoes every request") << 5 << -1 << true << true;
    }
    void misbehavingModule()
    {
        QFETCH(int, delayMs);
        QFETCH(int, copyMs);
        QFETCH(bool, echo);
        QFETCH(bool, answered);
        // init() attaches only the other two timers. This one has to follow the virtual clock as
        // well, since the late rows depend on a wait running out.
        vt->attach(w->timerReplyWait);
        openPort();
        ui()->NtcTemp->setText(QStringLiteral("20"));
        // Request to reply: 01 23 is 291, shown as 29.1, and 00 FD is shown as 25.3. The third
        // pair answers the module number read that follows the first valid answer.
        const QMap<QByteArray, QByteArray> answers = {{frame("00 03 00 05 00 01"), frame("00 03 02 01 23")},
                                                      {frame("00 03 00 28 00 01"), frame("00 03 02 00 FD")},
                                                      {frame("00 03 00 21 00 01"), frame("00 03 02 7B 06")}};
        QList<QPair<quint32, QByteArray>> due;
        // Schedules what the line brings back: an echo after 1 ms if asked for, the answer after
        // delayMs, and a second copy unless copyMs is -1. It holds references to this function's
        // locals, so no write may come after the function returns.
        lib->onWrite = [&](int, const QByteArray &data) {
            if (echo)
                due << qMakePair(vt->now + 1, data);
            due << qMakePair(vt->now + delayMs, answers.value(data));
            if (copyMs >= 0)
                due << qMakePair(vt->now + delayMs + copyMs, answers.value(data));
        };
        ui()->Command25->click();
        QCOMPARE(ui()->NtcTemp->text(), QStringLiteral(" ")); // no old reading shown as fresh
        // Pressed with no clock step in between, so the second request is made while the first is
        // still unanswered.
        ui()->Command8->click();
        QStringList wrong;
        // Covers 20 virtual seconds in 1 ms steps and looks at both fields after each one, so a
        // wrong value is caught even if it is soon overwritten.
        for (int t = 0; t < 20000; ++t) {
            // Delivers what is due and removes it without moving i, because the next entry slides
            // into its place; i grows only past entries still to come.
            for (int i = 0; i < due.size();)
                due[i].first <= vt->now ? lib->arrive(1, due.takeAt(i).second) : void(++i);
            vt->advance(1);
            const QString ch1 = ui()->CH1->text(), ntc = ui()->NtcTemp->text();
            if (ch1 != QStringLiteral(" ") && ch1 != QStringLiteral("25.3") && !wrong.contains("CH1=" + ch1))
                wrong << "CH1=" + ch1;
            if (ntc != QStringLiteral(" ") && ntc != QStringLiteral("29.1") && !wrong.contains("NtcTemp=" + ntc))
                wrong << "NtcTemp=" + ntc;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        // An answer 600 ms late still counts and one 1100 ms late does not, so the reply wait must
        // end between the two.
        QCOMPARE(ui()->NtcTemp->text(), answered ? QStringLiteral("29.1") : QStringLiteral(" "));
        QCOMPARE(ui()->CH1->text(), answered ? QStringLiteral("25.3") : QStringLiteral(" "));
        const QString monitor = newMonitorText();
        QCOMPARE(monitor.contains(QStringLiteral("模块温度 读取: 无应答\n")), !answered);
        QCOMPARE(monitor.contains(QStringLiteral("CH1 读取: 无应答\n")), !answered);
    }

    void resetAndBaudGuard()
    {
        ui()->just1->setText(QStringLiteral("5"));
        ui()->just2->setText(QStringLiteral("6"));
        ui()->Command24->click();
        QCOMPARE(ui()->just1->text(), QStringLiteral("0"));
        QCOMPARE(ui()->just2->text(), QStringLiteral("0"));
        QCOMPARE(ui()->bt->itemText(8), QStringLiteral("43000"));
        // Entry 8, 43000, is not accepted and the box falls back to 9600, while entry 9 below
        // stays selected. Neither choice may send a frame or show a message.
        ui()->bt->setCurrentIndex(8);
        QCOMPARE(ui()->bt->currentText(), QStringLiteral("9600"));
        ui()->bt->setCurrentIndex(9);
        QCOMPARE(ui()->bt->currentIndex(), 9);
        QVERIFY(sent().isEmpty());
        QVERIFY(boxes.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Typed numbers and shown values follow the system locale; pin it.
    qputenv("LC_ALL", "C");
    // Must come after the environment is set, because on Unix constructing the application adopts
    // the locale from it.
    QApplication app(argc, argv);
    TestWindowRequests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_window_requests.moc"
