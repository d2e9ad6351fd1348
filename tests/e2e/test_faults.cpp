// What a port, a module or a settings file can throw at the window: a device
// that vanishes while open, a flood of bytes, spoiled answers, malformed
// settings, a port held by another process. No crash, no hang, no busy loop,
// and no wrong value shown as right.

#include "FakeSerialLib.h"
#include "FrameCodec.h"
#include "LiveWindow.h"
#include "ui_frmMain.h"
#include "Pty.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kPorts = QStringLiteral("Ports");
const QString kConfig = QStringLiteral("Config");

QByteArray frame(const char *hex)
{
    return BuildFrame(QString::fromLatin1(hex));
}

// Every file and folder under the settings folder, with sizes and times, so
// that a test sees whatever was written besides the settings file.
QStringList configListing()
{
    const QString dir = QFileInfo(SettingsStore::filePath()).absolutePath();
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.absoluteFilePath() == QFileInfo(SettingsStore::filePath()).absoluteFilePath())
            continue;
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.absoluteFilePath())
                   .arg(fi.size())
                   .arg(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// Holds a serial device open the way the tool would, from another process:
// the test's own executable started with VK83_HOLD_PORT set.
int holdPort(int argc, char **argv, const QString &path)
{
    QCoreApplication app(argc, argv);
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("failed %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line); // until the test closes our stdin
    return 0;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }
    void init() { TestEnv::resetSettings(); }

    // The device goes away under the open port. The window neither crashes
    // nor spins; the panel closes and says so, a request finds the port
    // closed, and another port opens and talks.
    void deviceVanishes_data()
    {
        QTest::addColumn<bool>("killSim");
        QTest::newRow("module process killed") << true;
        QTest::newRow("pseudo-terminal master closed") << false;
    }
    void deviceVanishes()
    {
        QFETCH(bool, killSim);
        SimProcess other;
        QVERIFY2(other.start({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--no-drift")}),
                 qPrintable(other.errorString()));
        SimProcess sim;
        Pty pty;
        // The pseudo-terminal is reached through a link that goes with it, as
        // a pulled adapter's device node does: a test running beside this one
        // may soon get the same /dev/pts number, which must not look like the
        // device coming back.
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyVANISH"));
        if (killSim) {
            QVERIFY2(sim.start({QStringLiteral("--no-drift")}), qPrintable(sim.errorString()));
        } else {
            QVERIFY(pty.isValid());
            QVERIFY(QFile::link(pty.slavePath(), link));
            SettingsStore::SaveSetting(kPorts, QStringLiteral("COM1"), link);
        }
        const QString path = killSim ? sim.devicePath() : link;

        LiveWindow lw;
        QVERIFY(lw.open(1));
        if (killSim) {
            QVERIFY(lw.press(QStringLiteral("Command8")));
            QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
            sim.process().kill(); // no chance to clean up, like a pulled cable
            sim.process().waitForFinished(5000);
        } else {
            QFile::remove(link);
            pty.closeMaster();
        }
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 1000));
        QVERIFY(lw.ui()->cmdOpenPort->isEnabled());
        QVERIFY(!lw.ui()->cmdClosePort->isEnabled());
        QVERIFY(lw.ui()->txtMonitor->toPlainText().contains(QStringLiteral("串口已断开: COM1 (%1)").arg(path)));
        // The killed module's pseudo-terminal number given to another, as a
        // test running beside this one may be: that is not the module back.
        std::vector<std::unique_ptr<Pty>> strangers;
        while (killSim && strangers.size() < 8 && (strangers.empty() || strangers.back()->slavePath() != path))
            strangers.push_back(std::make_unique<Pty>());

        const qint64 cpu0 = ProcStats::cpuMs();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000);
        const qint64 cpuUsed = ProcStats::cpuMs() - cpu0;
        const qint64 wallMs = wall.elapsed();
        qInfo("CPU over %lld ms of a dead port: %lld ms (%.1f%% of a core)", wallMs, cpuUsed, 100.0 * cpuUsed / wallMs);
        QVERIFY2(cpuUsed * 10 < wallMs, "the window spins on the dead port");
        QVERIFY2(!lw.w.oComm->PortOpen(), "reopened onto another pseudo-terminal under the lost one's name");

        // A request on the lost port is told that the port is closed.
        QVERIFY(lw.boxes.isEmpty());
        QVERIFY(lw.click(QStringLiteral("Command8")));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("串口未打开!")});

        QVERIFY(lw.open(2));
        QVERIFY(lw.press(QStringLiteral("Command9")));
        QCOMPARE(lw.shown(QStringLiteral("CH2")), QStringLiteral("24.8"));
        QVERIFY(other.stop());
    }

    // 1 MiB of random bytes without a pause. The receive buffer never holds
    // more than its size, the event loop keeps running, and afterwards a
    // request gets its reply decoded.
    void flood()
    {
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM1"), pty.slavePath());
        LiveWindow lw;
        QVERIFY(lw.open(1));
        lw.ui()->CH1->setText(QStringLiteral("7"));
        lw.w.ReplyKind = 2; // any flood frame that passed would land in CH1

        const qint64 kFlood = qEnvironmentVariableIntValue("VK83_FLOOD_BYTES") > 0
                                  ? qEnvironmentVariableIntValue("VK83_FLOOD_BYTES")
                                  : 1024 * 1024;
        std::atomic<bool> done{false}, stop{false};
        std::atomic<qint64> written{0};
        const int fd = pty.masterFd();
        std::thread writer([&] {
            QRandomGenerator rng(0x5eed);
            QByteArray chunk(4096, '\0');
            while (written < kFlood && !stop) {
                for (char &c : chunk)
                    c = char(rng.generate() & 0xFF);
                qsizetype off = 0;
                while (off < chunk.size() && !stop) {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                    const ssize_t n = ::write(fd, chunk.constData() + off, size_t(chunk.size() - off));
                    if (n > 0)
                        off += n;
                    else if (n < 0 && errno != EAGAIN)
                        return;
                }
                written += chunk.size();
            }
            done = written >= kFlood;
        });

        // A timer of the event loop: the largest gap between its ticks.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 worstGap = 0;
        int maxLen = 0;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worstGap = qMax(worstGap, sinceTick.restart());
            maxLen = qMax(maxLen, int(lw.w.oComm->DataLen()));
        });
        probe.start();
        QElapsedTimer wall;
        wall.start();
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 240000);
        const qint64 floodMs = wall.elapsed();
        stop = true;
        writer.join();
        // The last bytes drain, their frame ends and is taken and dropped.
        const bool drained = QTest::qWaitFor(
            [&] { return lw.w.oComm->DataLen() == 0 && !lw.w.Timer1.isEnabled() && lw.w.oComm->FrameIdle(); }, 30000);
        probe.stop();
        qInfo("flood of %lld bytes took %lld ms; worst event-loop gap %lld ms; largest gathered %d bytes",
              qint64(written), floodMs, worstGap, maxLen);
        QVERIFY(finished);
        QVERIFY(drained);
        QVERIFY2(worstGap < 200, "the event loop stalled during the flood");
        QVERIFY(maxLen <= cComm::kRecvBufferSize);
        QVERIFY(lw.w.RecvBytes.size() <= cComm::kRecvBufferSize);
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("7"));

        lw.mark();
        QVERIFY(lw.click(QStringLiteral("Command8")));
        const QByteArray req = frame("00 03 00 28 00 01");
        QCOMPARE(pty.read(req.size(), 2000), req);
        const int before = lw.ticks;
        QVERIFY(pty.write(frame("00 03 02 00 FD")));
        QVERIFY(QTest::qWaitFor([&] { return lw.ticks > before; }, 3000));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        // The first answer since the open is followed by the read of the
        // module's number, which this line leaves unanswered.
        QCOMPARE(lw.monitorSinceMark(), QStringLiteral("发送: \n") + GetHEXString(req) + "\n接收: \n" +
                                            GetHEXString(frame("00 03 02 00 FD")) + "\n发送: \n" +
                                            GetHEXString(frame("00 03 00 21 00 01")) + "\n");
    }

    // The simulated module spoils its first answer; the field is blank or
    // true, never wrong, and the second answer shows the true value.
    void spoiledAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("shownAfter");
        QTest::addColumn<bool>("logged");
        QTest::newRow("wrong CRC") << "crc" << " " << false;
        QTest::newRow("truncated") << "truncate" << " " << false;
        QTest::newRow("exception") << "exception" << " " << true;
        QTest::newRow("garbage instead of a frame") << "garbage" << " " << false;
        QTest::newRow("split with a pause, taken whole") << "split" << "25.3" << true;
        // A copy of the answer is no answer of its own: the answer is shown,
        // and both are logged as received.
        QTest::newRow("the reply twice, joined") << "double" << "25.3" << true;
        QTest::newRow("no answer") << "silent" << " " << false;
    }
    void spoiledAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(QString, shownAfter);
        QFETCH(bool, logged);
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--set"), QStringLiteral("0x28=253"), QStringLiteral("--misbehave"), mode,
                            QStringLiteral("--misbehave-count"), QStringLiteral("1")}),
                 qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        lw.ui()->CH1->setText(QStringLiteral("99"));
        lw.mark();
        lw.press(QStringLiteral("Command8"), 1500); // "no answer" never ticks
        QTest::qWait(600);                          // a late piece would land here
        QCOMPARE(lw.shown(QStringLiteral("CH1")), shownAfter);
        QCOMPARE(lw.monitorSinceMark().contains(QStringLiteral("接收: ")), logged);

        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(lw.boxes.isEmpty());
        QVERIFY(sim.stop());
    }

    // Answers scripted on a pseudo-terminal: other stations and garbage around
    // the reply. Joined bytes fail the CRC and leave the field blank; garbage
    // that ended well before the reply is dropped on its own.
    void strayBytesAroundReply_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("shownAfter");
        const QByteArray reply = frame("00 03 02 00 FD");
        const QByteArray otherStation = frame("05 03 02 03 E7");
        const QByteArray garbage = QByteArray::fromHex("FF00A55A13");
        QTest::newRow("another station, then the reply") << otherStation << 200 << reply << " ";
        QTest::newRow("the reply, then another station") << reply << 200 << otherStation << " ";
        QTest::newRow("garbage, then the reply") << garbage << 200 << reply << " ";
        QTest::newRow("the reply, then garbage") << reply << 200 << garbage << " ";
        QTest::newRow("garbage and reply in one burst") << garbage << 0 << reply << " ";
        QTest::newRow("garbage well before the reply") << garbage << 800 << reply << "25.3";
    }
    void strayBytesAroundReply()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, pauseMs);
        QFETCH(QByteArray, second);
        QFETCH(QString, shownAfter);
        Pty pty;
        QVERIFY(pty.isValid());
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM1"), pty.slavePath());
        LiveWindow lw;
        QVERIFY(lw.open(1));
        QVERIFY(lw.click(QStringLiteral("Command8")));
        QCOMPARE(pty.read(8, 2000), frame("00 03 00 28 00 01"));
        QVERIFY(pty.write(first));
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
        QVERIFY(pty.write(second));
        QTest::qWait(1200);
        QCOMPARE(lw.shown(QStringLiteral("CH1")), shownAfter);
    }

    // Malformed remembered ports: no selection, no message, nothing written.
    void malformedRememberedPort_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("selected");
        QTest::newRow("letters") << "abc" << "";
        QTest::newRow("negative") << "-5" << "";
        QTest::newRow("too large") << "99999999999" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("a port not listed") << "7" << "";
        QTest::newRow("well formed") << "1" << "COM1";
    }
    void malformedRememberedPort()
    {
        QFETCH(QString, value);
        QFETCH(QString, selected);
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        SettingsStore::SaveSetting(kConfig, QStringLiteral("ComPort"), value);
        const QStringList listingBefore = configListing();
        {
            LiveWindow lw;
            QCOMPARE(lw.ui()->ComboPort->count(), 1);
            QCOMPARE(lw.shown(QStringLiteral("ComboPort")), selected);
            QVERIFY(lw.boxes.isEmpty());
        }
        QCOMPARE(SettingsStore::GetSetting(kConfig, QStringLiteral("ComPort")), value);
        QCOMPARE(configListing(), listingBefore);
        QVERIFY(sim.stop());
    }

    // Port entries that name no serial device are not listed; a pty reached
    // through a path with blanks or non-ASCII letters opens and talks.
    void malformedPortEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a directory") << "dir" << false;
        QTest::newRow("a regular file") << "file" << false;
        QTest::newRow("a missing path") << "missing" << false;
        QTest::newRow("a path with blanks") << "port with blanks" << true;
        QTest::newRow("a non-ASCII path") << "端口-Grüße" << true;
    }
    void malformedPortEntry()
    {
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--com"), QStringLiteral("9"), QStringLiteral("--no-drift")}),
                 qPrintable(sim.errorString()));
        QString path;
        QByteArray fileContent("not a serial port\n");
        if (kind == QLatin1String("dir")) {
            path = tmp.path();
        } else if (kind == QLatin1String("file")) {
            path = tmp.filePath(QStringLiteral("plain"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileContent);
        } else if (kind == QLatin1String("missing")) {
            path = tmp.filePath(QStringLiteral("nothing-here"));
        } else {
            path = tmp.filePath(kind);
            QVERIFY(QFile::link(sim.devicePath(), path));
        }
        SettingsStore::SaveSetting(kPorts, QStringLiteral("COM1"), path);
        const QStringList listingBefore = configListing();

        LiveWindow lw;
        QVERIFY(lw.boxes.isEmpty());
        QCOMPARE(lw.ui()->ComboPort->findText(QStringLiteral("COM1")) >= 0, listed);
        QVERIFY(lw.ui()->ComboPort->findText(QStringLiteral("COM9")) >= 0);
        if (listed) {
            QVERIFY(lw.open(1));
            QVERIFY(lw.press(QStringLiteral("Command8")));
            QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        } else {
            QCOMPARE(lw.w.oComm->OpenComm(1, 9600, 0, 0), qint32(cComm::OpenFailed));
            QVERIFY(!lw.w.oComm->PortOpen());
        }
        if (kind == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), fileContent);
        }
        if (kind == QLatin1String("missing"))
            QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(configListing(), listingBefore);
        QVERIFY(sim.stop());
    }

    // A settings file that cannot be read or written: a folder stands in its
    // place (chmod stops no reads for root). The window runs on the fake
    // serial library here: without the file the port map would fall back to
    // the machine's own serial devices.
    void unusableSettingsFile()
    {
        const QString file = SettingsStore::filePath();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        const auto restore = qScopeGuard([&] {
            QDir(file).removeRecursively();
            TestEnv::resetSettings();
        });
        const QStringList listingBefore = configListing();
        {
            FakeSerialLib lib;
            lib.openable = {1, 3};
            frmMain w(lib);
            QStringList boxes;
            w.setMessageHandler([&](const QString &text, const QString &, QMessageBox::Icon) { boxes << text; });
            w.Load();
            QCOMPARE(w.form()->ComboPort->count(), 2);
            QCOMPARE(w.form()->ComboPort->currentIndex(), -1);
            w.form()->ComboPort->setCurrentIndex(1);
            w.form()->cmdOpenPort->click(); // writes the remembered port, which fails
            QVERIFY(w.oComm->PortOpen());
            QVERIFY(boxes.isEmpty());
        }
        QVERIFY(QFileInfo(file).isDir());
        QCOMPARE(QDir(file).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        QCOMPARE(configListing(), listingBefore);
    }

    // Another process holds the port: not listed at load; taken after load, it
    // does not open, "打开" says who has it and the port is not remembered
    // until it opens.
    void portHeldByAnotherProcess()
    {
        SimProcess held, free;
        QVERIFY2(held.start({QStringLiteral("--com"), QStringLiteral("1")}), qPrintable(held.errorString()));
        QVERIFY2(free.start({QStringLiteral("--com"), QStringLiteral("2")}), qPrintable(free.errorString()));

        auto startHolder = [&](QProcess &holder) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VK83_HOLD_PORT"), held.devicePath());
            holder.setProcessEnvironment(env);
            holder.start(QCoreApplication::applicationFilePath(), {});
            return holder.waitForStarted(5000) && holder.waitForReadyRead(5000) &&
                   holder.readLine().trimmed() == QByteArray("held");
        };
        auto stopHolder = [](QProcess &holder) {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(5000))
                holder.kill();
        };

        {
            QProcess holder;
            QVERIFY(startHolder(holder));
            LiveWindow lw;
            QCOMPARE(lw.ui()->ComboPort->count(), 1);
            QCOMPARE(lw.ui()->ComboPort->itemText(0), QStringLiteral("COM2"));
            QVERIFY(lw.boxes.isEmpty());
            QCOMPARE(lw.w.oComm->OpenComm(1, 9600, 0, 0), qint32(cComm::OpenFailed));
            stopHolder(holder);
        }
        {
            LiveWindow lw;
            QCOMPARE(lw.ui()->ComboPort->count(), 2);
            QProcess holder;
            QVERIFY(startHolder(holder));
            QVERIFY(!lw.open(1));
            QVERIFY(lw.ui()->cmdOpenPort->isEnabled());
            QVERIFY(!lw.ui()->cmdClosePort->isEnabled());
            QCOMPARE(lw.boxes,
                     QStringList{QStringLiteral("打开失败: COM1 (%1): 正被其他程序使用").arg(held.devicePath())});
            QVERIFY(SettingsStore::GetSetting(kConfig, QStringLiteral("ComPort")) != QStringLiteral("1"));
            stopHolder(holder);
            // Once released it opens, and is remembered.
            QVERIFY(lw.open(1));
            QCOMPARE(SettingsStore::GetSetting(kConfig, QStringLiteral("ComPort")), QStringLiteral("1"));
            QVERIFY(lw.press(QStringLiteral("Command25")));
            QVERIFY(lw.shown(QStringLiteral("NtcTemp")) != QStringLiteral(" "));
        }
        QVERIFY(held.stop());
        QVERIFY(free.stop());
    }
};

int main(int argc, char *argv[])
{
    const QString hold = qEnvironmentVariable("VK83_HOLD_PORT");
    if (!hold.isEmpty())
        return holdPort(argc, argv, hold);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestFaults tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_faults.moc"
