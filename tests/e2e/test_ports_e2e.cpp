// Ports as they behave in the field, through the real window, serial layer
// and timers: an adapter plugged in after start, a plug pulled and put back
// while open, and a device this user may not open (the tool run as an
// unprivileged user, since the suite itself may run as root).

#include "LiveWindow.h"
#include "ProgramRun.h"
#include "Pty.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <cstdio>
#include <iostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPorts = QStringLiteral("Ports");

QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Lists the ports as the user would see them on opening the list.
void openList(LiveWindow &lw)
{
    lw.ui()->ComboPort->showPopup();
    lw.ui()->ComboPort->hidePopup();
}

// Boxes on one line each, line breaks as " | ".
QString oneLine(const QStringList &boxes)
{
    QString s = boxes.join(QStringLiteral(" || "));
    s.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return s;
}

// The tool's side of the permission test, run as an unprivileged user: the
// device is COM1; the test changes its modes between the steps it asks for.
int refusedUserSide(int argc, char **argv, const QString &device)
{
    QApplication app(argc, argv);
    TestEnv::prepare();
    TestEnv::resetSettings();
    SettingsStore::SaveSetting(kPorts, QStringLiteral("COM1"), device);
    auto step = [](const QString &line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        std::string reply;
        std::getline(std::cin, reply);
    };
    LiveWindow lw;
    step(QStringLiteral("load: ") + oneLine(lw.boxes));
    lw.boxes.clear();
    openList(lw);
    step(QStringLiteral("listed: ") + items(lw.ui()->ComboPort).join(QLatin1Char(' ')));
    lw.ui()->ComboPort->setCurrentIndex(0);
    lw.ui()->cmdOpenPort->click();
    step(QStringLiteral("open: ") + oneLine(lw.boxes));
    return 0;
}

} // namespace

class TestPortsE2E : public QObject {
    Q_OBJECT
    QTemporaryDir links;

private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }
    void init() { TestEnv::resetSettings(); }

    // Nothing there at start; the module arrives later and is listed as soon
    // as the list opens, then reads.
    void portPluggedAfterStart()
    {
        LiveWindow lw;
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("未发现串口!")});
        QCOMPARE(lw.ui()->ComboPort->count(), 0);

        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift")}), qPrintable(sim.errorString()));
        openList(lw);
        QCOMPARE(items(lw.ui()->ComboPort), QStringList{QStringLiteral("COM1")});
        QCOMPARE(lw.ui()->ComboPort->itemData(0, Qt::ToolTipRole).toString(), sim.devicePath());
        QCOMPARE(lw.boxes.size(), 1);
        QVERIFY(lw.open(1));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        lw.ui()->cmdClosePort->click();
        QVERIFY(sim.stop());
    }

    // The plug pulled while open and put back: closed within a second with a
    // monitor line, requests find the port closed, reopened once it is back.
    void plugPulledAndReinserted()
    {
        const QString link = links.filePath(QStringLiteral("ttyVK1"));
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift"), QStringLiteral("--link"), link}),
                 qPrintable(sim.errorString()));
        QCOMPARE(sim.devicePath(), link);
        LiveWindow lw;
        QVERIFY(lw.open(1));
        QVERIFY(lw.press(QStringLiteral("Command8")));

        QElapsedTimer t;
        t.start();
        ::kill(pid_t(sim.process().processId()), SIGUSR1);
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 3000));
        const qint64 closedMs = t.elapsed();
        qInfo("pulled to closed: %lld ms", closedMs);
        QVERIFY2(closedMs < 1000, qPrintable(QString::number(closedMs)));
        QVERIFY(!QFileInfo::exists(link));
        QVERIFY(lw.ui()->cmdOpenPort->isEnabled() && !lw.ui()->cmdClosePort->isEnabled());
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已断开: COM1 (%1)\n").arg(link)));
        lw.ui()->CH1->setText(QString());
        QVERIFY(lw.click(QStringLiteral("Command8")));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("串口未打开!")});

        t.restart();
        ::kill(pid_t(sim.process().processId()), SIGUSR2);
        QVERIFY(QTest::qWaitFor([&] { return lw.w.oComm->PortOpen(); }, 5000));
        qInfo("re-inserted to reopened: %lld ms", qint64(t.elapsed()));
        QVERIFY(!lw.ui()->cmdOpenPort->isEnabled() && lw.ui()->cmdClosePort->isEnabled());
        QVERIFY(lw.ui()->txtMonitor->toPlainText().endsWith(QStringLiteral("串口已恢复: COM1 (%1)\n").arg(link)));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QCOMPARE(lw.boxes.size(), 1);
        QVERIFY(sim.stop());
        QVERIFY(!QFileInfo::exists(link));
    }

    // Opening another port while the lost one is watched ends the watch.
    void openingAnotherPortEndsWatch()
    {
        const QString link = links.filePath(QStringLiteral("ttyVK2"));
        SimProcess sim, other;
        QVERIFY2(sim.start({QStringLiteral("--no-drift"), QStringLiteral("--link"), link}),
                 qPrintable(sim.errorString()));
        QVERIFY2(other.start({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--no-drift")}),
                 qPrintable(other.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        ::kill(pid_t(sim.process().processId()), SIGUSR1);
        QVERIFY(QTest::qWaitFor([&] { return !lw.w.oComm->PortOpen(); }, 3000));
        QVERIFY(lw.open(2));
        ::kill(pid_t(sim.process().processId()), SIGUSR2);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(link); }, 3000));
        lw.ui()->cmdClosePort->click();
        QTest::qWait(1500);
        QVERIFY(!lw.w.oComm->PortOpen());
        QVERIFY(!lw.ui()->txtMonitor->toPlainText().contains(QStringLiteral("串口已恢复")));
        QVERIFY(lw.open(1));
        QVERIFY(lw.press(QStringLiteral("Command8")));
        QCOMPARE(lw.shown(QStringLiteral("CH1")), QStringLiteral("25.3"));
        QVERIFY(sim.stop());
        QVERIFY(other.stop());
    }

    // One port held by each program in turn is told alike: both see it held
    // by another program, and name that program where they name one.
    void busyPortToldAlikeByBothPrograms()
    {
        const QString ctl = ctlPath();
        QVERIFY2(QFileInfo(ctl).isExecutable(), qPrintable(ctl));
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift")}), qPrintable(sim.errorString()));
        LiveWindow lw;
        QCOMPARE(items(lw.ui()->ComboPort), QStringList{QStringLiteral("COM1")});

        // vk83ctl holds the port while it watches; the window's "打开" is refused.
        QProcess watch;
        watch.start(ctl, {QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("watch"),
                          QStringLiteral("--interval"), QStringLiteral("0.2")});
        QVERIFY(
            QTest::qWaitFor([&] { return watch.canReadLine() || (watch.waitForReadyRead(100) && watch.canReadLine()); },
                            10000));
        QVERIFY(!lw.open(1));
        QCOMPARE(lw.boxes, QStringList{QStringLiteral("打开失败: COM1 (%1): 正被其他程序使用").arg(sim.devicePath())});
        const SioOpenError seen = lw.lib.sio_openError(1);
        QCOMPARE(seen.reason, SioOpenError::Busy);
        QCOMPARE(seen.holderPid, watch.processId());
        QCOMPARE(seen.holderName, QStringLiteral("vk83ctl"));
        watch.terminate();
        QVERIFY(watch.waitForFinished(5000));

        // The window holds it; vk83ctl is refused with exit 2, naming the window's process.
        QVERIFY(lw.open(1));
        QProcess read;
        read.start(ctl, {QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("read"), QStringLiteral("ch1")});
        QVERIFY(read.waitForFinished(10000));
        QCOMPARE(read.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(read.readAllStandardError()),
                 QStringLiteral("vk83ctl: port %1: busy: held by process %2 (%3)\n")
                     .arg(sim.devicePath())
                     .arg(QCoreApplication::applicationPid())
                     .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15)));
        lw.ui()->cmdClosePort->click();
        QVERIFY(sim.stop());
    }

    // A device this user may not open: said at load, and at "打开" once it
    // was listed and then taken away; the advice names the device's group,
    // or a udev rule when only root may open it.
    void deviceThisUserMayNotOpen_data()
    {
        QTest::addColumn<bool>("rootOnly");
        QTest::newRow("group dialout") << false;
        QTest::newRow("root only") << true;
    }
    void deviceThisUserMayNotOpen()
    {
        QFETCH(bool, rootOnly);
        if (::geteuid() != 0)
            QSKIP("needs root to run the tool as another user and to change the device's owner");
        const uid_t nobody = 65534;
        const passwd *pw = ::getpwuid(nobody);
        const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(nobody);

        Pty pty;
        QVERIFY(pty.isValid());
        const QByteArray dev = QFile::encodeName(pty.slavePath());
        // A serial group as Debian gives its adapters, or root alone.
        const group *serialGroup = ::getgrnam("dialout");
        const gid_t gid = rootOnly ? 0 : serialGroup ? serialGroup->gr_gid : 20;
        const QString groupName = serialGroup ? QString::fromLocal8Bit(serialGroup->gr_name) : QStringLiteral("20");
        QVERIFY(::chown(dev.constData(), 0, gid) == 0);
        const mode_t refused = rootOnly ? 0600 : 0660;
        QVERIFY(::chmod(dev.constData(), refused) == 0);

        QTemporaryDir home;
        QVERIFY(::chown(QFile::encodeName(home.path()).constData(), nobody, nobody) == 0);
        // The build tree may lie where that user cannot reach (root's home);
        // a copy of this program in the user's own folder runs anywhere.
        const QString self = home.filePath(QStringLiteral("tool-side"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), self));
        QVERIFY(QFile::setPermissions(self, QFile::permissions(self) | QFileDevice::ExeOther | QFileDevice::ReadOther));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VK83_REFUSED_DEVICE"), pty.slavePath());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.setWorkingDirectory(home.path());
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"), self});
        QVERIFY2(tool.waitForStarted(5000), qPrintable(tool.errorString()));
        auto next = [&]() -> QString {
            if (!tool.canReadLine() && !tool.waitForReadyRead(15000))
                return QStringLiteral("<no answer>");
            while (!tool.canReadLine() && tool.waitForReadyRead(1000)) {
            }
            return QString::fromUtf8(tool.readLine()).trimmed();
        };
        const QString head = QStringLiteral("打开失败: COM1 (%1): 没有权限").arg(pty.slavePath());
        const QString advice =
            rootOnly ? QString() : QStringLiteral("请把用户 %1 加入组 %2 后重新登录").arg(user, groupName);

        const QString load = next();
        QVERIFY2(load.startsWith(QStringLiteral("load: 未发现串口! | ") + head + QStringLiteral(" | ")),
                 qPrintable(load));
        if (rootOnly)
            QVERIFY2(load.contains(QStringLiteral("udev")) && !load.contains(QStringLiteral("加入组")),
                     qPrintable(load));
        else
            QVERIFY2(load.endsWith(advice), qPrintable(load));

        QVERIFY(::chmod(dev.constData(), 0666) == 0);
        tool.write("go\n");
        QCOMPARE(next(), QStringLiteral("listed: COM1"));

        QVERIFY(::chmod(dev.constData(), refused) == 0);
        tool.write("go\n");
        const QString open = next();
        QVERIFY2(open.startsWith(QStringLiteral("open: ") + head + QStringLiteral(" | ")), qPrintable(open));
        if (rootOnly)
            QVERIFY2(open.contains(QStringLiteral("udev")) && !open.contains(QStringLiteral("加入组")),
                     qPrintable(open));
        else
            QVERIFY2(open.endsWith(advice), qPrintable(open));
        tool.write("go\n");
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);

        // vk83ctl, run as the same user, gives the same reason and advice.
        const QString ctl = home.filePath(QStringLiteral("vk83ctl"));
        QVERIFY(QFile::copy(ctlPath(), ctl));
        QVERIFY(QFile::setPermissions(ctl, QFile::permissions(ctl) | QFileDevice::ExeOther | QFileDevice::ReadOther));
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.setWorkingDirectory(home.path());
        cli.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                   ctl, QStringLiteral("-p"), pty.slavePath(), QStringLiteral("read"), QStringLiteral("ch1")});
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitCode(), 2);
        const QString said = QString::fromUtf8(cli.readAllStandardError());
        const QString cliHead = QStringLiteral("vk83ctl: port %1: permission denied: ").arg(pty.slavePath());
        if (rootOnly)
            QVERIFY2(said.startsWith(cliHead + QStringLiteral("only root may open it;")) &&
                         said.contains(QStringLiteral("udev")),
                     qPrintable(said));
        else
            QCOMPARE(said,
                     cliHead + QStringLiteral("add user %1 to group %2, then log in again\n").arg(user, groupName));
    }
};

int main(int argc, char *argv[])
{
    const QString refused = qEnvironmentVariable("VK83_REFUSED_DEVICE");
    if (!refused.isEmpty())
        return refusedUserSide(argc, argv, refused);
    QApplication app(argc, argv);
    TestPortsE2E tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_ports_e2e.moc"
