// build/vk83ctl through serial device servers and a Modbus TCP gateway, all
// on 127.0.0.1: ser2net in front of build/vk83sim's pseudo-terminal (raw and
// RFC 2217 accepters), and vk83sim's own Modbus TCP face as the gateway.

#include "Ser2Net.h"
#include "SettingsStore.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run ctl(const QStringList &args, int timeoutMs = 30000)
{
    const QString dir = qEnvironmentVariable("VK83_BUILD_DIR");
    QProcess p;
    p.start(QDir(dir.isEmpty() ? QStringLiteral(".") : dir).filePath(QStringLiteral("vk83ctl")), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QJsonObject json(const Run &r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

} // namespace

class TestVk83ctlNet : public QObject {
    Q_OBJECT
    SimProcess sim;
    Ser2Net server;
    quint16 gatewayPort = 0;

    // The module (pseudo-terminal beyond the numbers in use here), ser2net
    // in front of it, and its Modbus TCP face.
    void startModule(const QStringList &args = {})
    {
        server.stop();
        gatewayPort = Ser2Net::freePort();
        QVERIFY2(sim.start(QStringList{"--com", "99", "--no-drift", "--modbus-tcp", QString::number(gatewayPort)} + args),
                 qPrintable(sim.errorString()));
        QVERIFY2(server.start(sim.devicePath()), qPrintable(server.errorString()));
    }
    QString address(const QString &kind) const
    {
        if (kind == QLatin1String("tcp"))
            return server.rawAddress();
        if (kind == QLatin1String("rfc2217"))
            return server.rfc2217Address();
        return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gatewayPort);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::prepareSuite());
        if (!Ser2Net::available())
            QSKIP("ser2net is not installed (scripts/deps.sh ser2net)");
    }
    void cleanup()
    {
        server.stop();
        sim.stop();
    }

    // Read, set and read back, by address and by a COMn entry naming it.
    void readAndSet_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byNumber");
        for (const char *kind : {"tcp", "rfc2217", "modbus-tcp"}) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s as COM5", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void readAndSet()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byNumber);
        startModule();
        QString port = address(kind);
        if (byNumber) {
            SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM5"), port);
            port = QStringLiteral("COM5");
        }
        const QStringList p{QStringLiteral("-p"), port};
        const Run read = ctl(p + QStringList{"read", "ch1"});
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(read.out, QStringLiteral("ch1  25.3 \u00B0C\n"));
        const Run set = ctl(p + QStringList{"set", "offset1=-1.5"});
        QVERIFY2(set.code == 0, qPrintable(set.err));
        QCOMPARE(ctl(p + QStringList{"read", "offset1"}).out, QStringLiteral("offset1  -1.5 \u00B0C\n"));
        // Two registers in one exchange.
        const Run both = ctl(p + QStringList{"--json", "read", "ch1", "ch2"});
        QCOMPARE(both.code, 0);
        QCOMPARE(json(both)[QStringLiteral("fields")][QStringLiteral("ch2")][QStringLiteral("value")].toDouble(), 24.8);
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM5"));
    }

    // Over rfc2217:// scan sets each rate on the server and finds the module
    // at 19200; over tcp:// and modbus-tcp:// the rate is the server's, and
    // the port is tried once.
    void scan_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("baud"); // 0: the server's, shown as null
        QTest::newRow("rfc2217") << "rfc2217" << QStringList{"--only-baud", "19200"} << 19200;
        QTest::newRow("tcp") << "tcp" << QStringList{} << 0;
        QTest::newRow("modbus-tcp") << "modbus-tcp" << QStringList{} << 0;
    }
    void scan()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, simArgs);
        QFETCH(int, baud);
        startModule(simArgs + QStringList{"--set", "0x0021=777"});
        const Run r = ctl({"--json", "--timeout", "300", "scan", "--ports", address(kind)});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QJsonArray found = json(r)[QStringLiteral("modules")].toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][QStringLiteral("baud")], baud ? QJsonValue(baud) : QJsonValue(QJsonValue::Null));
        QCOMPARE(found[0][QStringLiteral("random_id")].toInt(), 777);
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("why");
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(Ser2Net::freePort());
        for (const char *scheme : {"tcp", "rfc2217", "modbus-tcp"}) {
            QTest::addRow("%s refused", scheme) << QString::fromLatin1(scheme) << refused << "connection refused";
            QTest::addRow("%s silent", scheme) << QString::fromLatin1(scheme) << "" << "no answer within 3 s";
        }
        QTest::newRow("rfc2217 unknown host") << "rfc2217" << "no..such.host:4001" << "host name not found";
        QTest::newRow("modbus-tcp unknown host") << "modbus-tcp" << "no..such.host" << "host name not found";
    }
    void unreachable()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, where);
        QFETCH(QString, why);
        SilentListener silent;
        QVERIFY(silent.isValid());
        if (where.isEmpty())
            where = QStringLiteral("127.0.0.1:%1").arg(silent.port());
        const QString port = scheme + QStringLiteral("://") + where;
        const Run r = ctl({"-p", port, "read", "ch1"});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, QStringLiteral("vk83ctl: port %1: %2\n").arg(port, why));
    }

    void portsListsAddresses()
    {
        SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM7"), QStringLiteral("rfc2217://127.0.0.1:4002"));
        const Run r = ctl({"--json", "ports"});
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), QStringLiteral("COM7"));
        QCOMPARE(r.code, 0);
        bool listed = false;
        for (const QJsonValue &p : json(r)[QStringLiteral("ports")].toArray())
            listed |= p[QStringLiteral("name")].toString() == QLatin1String("COM7") &&
                      p[QStringLiteral("device")].toString() == QLatin1String("rfc2217://127.0.0.1:4002");
        QVERIFY2(listed, qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestVk83ctlNet)
#include "test_vk83ctl_net.moc"
