// The device behind a name, as the system names it: a fake device tree
// (sysfs and /dev) for USB adapters whose nodes are handed out afresh, and
// the one lock that every name of a device takes.
#include "PortSystem.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// A USB adapter in a fake device tree: its device folder with vendor,
// product and serial number, one interface, and the tty node under it.
struct Tree {
    QTemporaryDir dir;
    QString sys() const { return dir.path() + QStringLiteral("/sys"); }
    QString dev() const { return dir.path() + QStringLiteral("/dev"); }

    static bool write(const QString &path, const QString &text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toLatin1() + '\n') > 0;
    }
    // The adapter with serial number `serial` (none when empty) on USB port
    // `usb`, holding node `tty`.
    bool adapter(const QString &usb, const QString &serial, const QString &tty)
    {
        const QString device = sys() + QStringLiteral("/devices/pci0/usb1/") + usb;
        const QString iface = device + QLatin1Char('/') + usb + QStringLiteral(":1.0");
        if (!QDir().mkpath(iface + QLatin1Char('/') + tty))
            return false;
        if (!QDir().mkpath(sys() + QStringLiteral("/class/tty/") + tty))
            return false;
        bool ok = write(device + QStringLiteral("/idVendor"), QStringLiteral("0403")) &&
                  write(device + QStringLiteral("/idProduct"), QStringLiteral("6001")) &&
                  write(iface + QStringLiteral("/bInterfaceNumber"), QStringLiteral("00"));
        if (!serial.isEmpty())
            ok = ok && write(device + QStringLiteral("/serial"), serial);
        return ok && give(usb, tty);
    }
    // The kernel gives node tty to the adapter on USB port usb.
    bool give(const QString &usb, const QString &tty)
    {
        const QString link = sys() + QStringLiteral("/class/tty/") + tty + QStringLiteral("/device");
        QFile::remove(link);
        const QString target = sys() + QStringLiteral("/devices/pci0/usb1/") + usb + QLatin1Char('/') + usb +
                               QStringLiteral(":1.0/") + tty;
        QDir().mkpath(target);
        QDir().mkpath(dev());
        if (!QFile::exists(dev() + QLatin1Char('/') + tty))
            write(dev() + QLatin1Char('/') + tty, QString());
        return QFile::link(target, link);
    }
    bool byId(const QString &name, const QString &tty)
    {
        QDir().mkpath(dev() + QStringLiteral("/serial/by-id"));
        const QString link = dev() + QStringLiteral("/serial/by-id/") + name;
        QFile::remove(link);
        return QFile::link(QStringLiteral("../../") + tty, link);
    }
    DeviceIdentity id(const QString &name) const { return PortSystem::identify(name, sys(), dev()); }
};

} // namespace

class TestPortSystem : public QObject {
    Q_OBJECT
private slots:
    void namesOfOneAdapter()
    {
        Tree t;
        QVERIFY(t.dir.isValid());
        QVERIFY(t.adapter(QStringLiteral("1-1"), QStringLiteral("A1B2C3"), QStringLiteral("ttyUSB0")));
        QVERIFY(t.byId(QStringLiteral("usb-FTDI_FT232R_A1B2C3-if00-port0"), QStringLiteral("ttyUSB0")));
        const DeviceIdentity node = t.id(t.dev() + QStringLiteral("/ttyUSB0"));
        const DeviceIdentity link = t.id(t.dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"));
        QCOMPARE(node.hardware, QStringLiteral("usb 0403:6001 A1B2C3 if00"));
        QCOMPARE(node.node, QFileInfo(t.dev() + QStringLiteral("/ttyUSB0")).canonicalFilePath());
        QCOMPARE(link.node, node.node);
        QCOMPARE(link.hardware, node.hardware);
        QCOMPARE(node.byId, t.dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"));
        QVERIFY(DeviceIdentity::same(node, link));
    }

    // Pulled and plugged again, or enumerated in another order: the node's
    // name stays, the device behind it changes, and that is seen.
    void nodeGivenToAnotherAdapter_data()
    {
        QTest::addColumn<QString>("serialA");
        QTest::addColumn<QString>("serialB");
        QTest::addColumn<bool>("same");
        QTest::newRow("adapters with serial numbers") << "A1B2C3" << "Z9Y8X7" << false;
        // Two of a kind without serial numbers cannot be told apart.
        QTest::newRow("adapters without serial numbers") << "" << "" << true;
    }
    void nodeGivenToAnotherAdapter()
    {
        QFETCH(QString, serialA);
        QFETCH(QString, serialB);
        QFETCH(bool, same);
        Tree t;
        QVERIFY(t.adapter(QStringLiteral("1-1"), serialA, QStringLiteral("ttyUSB0")));
        QVERIFY(t.adapter(QStringLiteral("1-2"), serialB, QStringLiteral("ttyUSB1")));
        const QString usb0 = t.dev() + QStringLiteral("/ttyUSB0");
        const DeviceIdentity before = t.id(usb0);
        QVERIFY(before.known());
        // The names swap as the adapters enumerate again.
        QVERIFY(t.give(QStringLiteral("1-2"), QStringLiteral("ttyUSB0")));
        QVERIFY(t.give(QStringLiteral("1-1"), QStringLiteral("ttyUSB1")));
        QCOMPARE(DeviceIdentity::same(before, t.id(usb0)), same);
        QVERIFY(DeviceIdentity::same(before, t.id(t.dev() + QStringLiteral("/ttyUSB1"))));
    }

    // A node that is no hardware (a pseudo-terminal) is named by place only.
    void deviceNamedByPlaceOnly()
    {
        Tree t;
        QVERIFY(QDir().mkpath(t.dev()));
        QVERIFY(Tree::write(t.dev() + QStringLiteral("/pts3"), QString()));
        const DeviceIdentity id = t.id(t.dev() + QStringLiteral("/pts3"));
        QVERIFY(!id.node.isEmpty());
        QVERIFY(!id.known());
        QVERIFY(t.id(t.dev() + QStringLiteral("/gone")).node.isEmpty());
    }

    // A pseudo-terminal freed and its number given to another: the node's
    // name is the one we had, the device behind it is not, by the node or by
    // a link left as it was. A link made anew for a new pseudo-terminal (a
    // re-plugged adapter's way), under its old number or another, may be the
    // device we had: the module's number tells.
    void pseudoTerminalAllocatedAnew()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyLINK"));
        auto first = std::make_unique<Pty>();
        QVERIFY(first->isValid());
        const QString node = first->slavePath();
        QVERIFY(QFile::link(node, link));
        const DeviceIdentity before = PortSystem::identify(link);
        QCOMPARE(before.node, node);
        QVERIFY(!before.allocation.isEmpty());
        QVERIFY(!before.known());
        const DeviceIdentity beforeByNode = PortSystem::identify(node);
        QVERIFY(DeviceIdentity::same(beforeByNode, PortSystem::identify(node)));
        QVERIFY(DeviceIdentity::same(before, PortSystem::identify(link)));
        // The system stamps an allocation with a coarse clock: a port we had
        // lived longer than one of its ticks.
        QTest::qWait(30);
        first.reset();
        // The lowest free number is given next, unless another process takes it first.
        std::vector<std::unique_ptr<Pty>> held;
        while (held.size() < 8 && (held.empty() || held.back()->slavePath() != node))
            held.push_back(std::make_unique<Pty>());
        if (held.back()->slavePath() != node)
            QSKIP("another process took the freed pseudo-terminal's number");
        QVERIFY(!DeviceIdentity::same(beforeByNode, PortSystem::identify(node)));
        QVERIFY(!DeviceIdentity::same(before, PortSystem::identify(link)));
        // The link made anew, to the pseudo-terminal under the old number.
        QTest::qWait(30);
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(node, link));
        QVERIFY(DeviceIdentity::same(before, PortSystem::identify(link)));

        // The link made anew, to a pseudo-terminal under another number.
        auto other = std::make_unique<Pty>();
        QVERIFY(other->isValid());
        QVERIFY(other->slavePath() != node);
        const DeviceIdentity again = PortSystem::identify(link);
        held.clear();
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(other->slavePath(), link));
        QVERIFY(DeviceIdentity::same(again, PortSystem::identify(link)));
    }

    // Every name of a device takes the one lock: a link, the node.
    void oneLockForEveryName()
    {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyFAKE0"));
        const QString link = dir.filePath(QStringLiteral("by-id-link"));
        QVERIFY(Tree::write(node, QString()));
        QVERIFY(QFile::link(node, link));
        QCOMPARE(PortSystem::openName(link), QFileInfo(node).canonicalFilePath());
        PortSystem::PortLock first, second;
        PortProblem busy;
        QVERIFY(first.take(link, busy));
        // No lock folder this user may use: nothing to share, and nothing more to test.
        bool locks = false;
        for (const char *folder : {"/var/lock", "/run/lock", "/tmp"})
            locks = locks || QFileInfo(QString::fromLatin1(folder)).isWritable();
        if (!locks)
            QSKIP("no lock folder to write");
        QVERIFY(!second.take(node, busy));
        QCOMPARE(busy.reason, PortProblem::Busy);
        QCOMPARE(busy.holderPid, qint64(::getpid()));
        first.release();
        QVERIFY(second.take(node, busy));
    }
};

QTEST_GUILESS_MAIN(TestPortSystem)
#include "test_portsystem.moc"
