// vk83ctl watch --mqtt against a real broker (Debian's mosquitto on a free
// port of 127.0.0.1) and the simulated module, read back with mosquitto_sub:
// topics and payloads, the retained status and the last will, a lost port,
// a silent module, a broker restart with nothing lost, the queue's bound,
// credentials (and a login refused while running), a line of modules through
// one connection, discovery configs and their removal, and refusals that
// send nothing to the module.
#include "ProgramRun.h"
#include "Ser2Net.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kRandomId = QStringLiteral("300"); // preset in the module
// The tests name the module as its random number named it before names were
// given (--name 300), as a user keeping the old topics would.
const QString kState = QStringLiteral("vk83/300/state");
const QString kStatus = QStringLiteral("vk83/300/status");

// A mosquitto broker of the test's own: its config, password file and
// persistence in a temporary folder, stopped and started again on the same
// port at will.
class Broker {
public:
    // tlsDir: a folder with ca.crt, server.crt and server.key for a TLS
    // listener.
    explicit Broker(bool withPasswords = false, const QString &tlsDir = QString()) : m_port(Ser2Net::freePort())
    {
        // Started as root, mosquitto would become the user mosquitto and
        // could write and read nothing in the test's folder.
        const passwd *me = getpwuid(getuid());
        QString conf = QStringLiteral("listener %1 127.0.0.1\n"
                                      "user %3\n"
                                      "persistence true\n"
                                      "persistence_location %2/\n"
                                      "max_queued_messages 100000\n")
                           .arg(m_port)
                           .arg(m_dir.path(), QString::fromLocal8Bit(me ? me->pw_name : "root"));
        if (!tlsDir.isEmpty())
            conf += QStringLiteral("cafile %1/ca.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n").arg(tlsDir);
        if (withPasswords) {
            const QString file = m_dir.filePath(QStringLiteral("passwords"));
            QProcess::execute(QStringLiteral("mosquitto_passwd"),
                              {QStringLiteral("-c"), QStringLiteral("-b"), file, QStringLiteral("plant"),
                               QStringLiteral("s3cret word")});
            conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
        } else {
            conf += QStringLiteral("allow_anonymous true\n");
        }
        QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        f.open(QIODevice::WriteOnly);
        f.write(conf.toUtf8());
    }
    ~Broker() { stop(); }

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty(); }

    bool start()
    {
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(QStringLiteral("mosquitto"),
                     {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        if (!m_proc.waitForStarted(5000))
            return false;
        // Listening once a client gets through.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        log();
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished();
        }
    }
    int port() const { return m_port; }
    // What the broker logged so far (its connections, with each client's
    // id and session kind).
    QString log()
    {
        m_log += QString::fromUtf8(m_proc.readAll());
        return m_log;
    }
    // The password of the user plant, for the broker's next start.
    void setPassword(const QString &password)
    {
        QProcess::execute(QStringLiteral("mosquitto_passwd"),
                          {QStringLiteral("-b"), m_dir.filePath(QStringLiteral("passwords")), QStringLiteral("plant"),
                           password});
    }
    QString url(const QString &path = QString()) const
    {
        return QStringLiteral("mqtt://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    QTemporaryDir m_dir;
    int m_port;
    QProcess m_proc;
    QString m_log;
};

// mosquitto_sub -v: "topic payload" per message. With an id, a lasting
// session (QoS 1) that the broker keeps across its restart and a
// disconnection, so that nothing published meanwhile is missed.
class Subscriber {
public:
    Subscriber(const Broker &b, const QStringList &topics, const QString &id = QString(),
               const QStringList &credentials = {})
    {
        QStringList args{QStringLiteral("-h"),      QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(b.port()), QStringLiteral("-v"),        QStringLiteral("-q"),
                         QStringLiteral("1")};
        if (!id.isEmpty())
            args << QStringLiteral("-c") << QStringLiteral("-i") << id;
        args << credentials;
        for (const QString &t : topics)
            args << QStringLiteral("-t") << t;
        m_proc.start(QStringLiteral("mosquitto_sub"), args);
        m_proc.waitForStarted(5000);
        QTest::qWait(300); // subscribed
    }
    ~Subscriber()
    {
        m_proc.kill();
        m_proc.waitForFinished();
    }
    // Messages so far, in arrival order: {topic, payload}.
    QList<QPair<QString, QString>> messages()
    {
        m_text += QString::fromUtf8(m_proc.readAllStandardOutput());
        QList<QPair<QString, QString>> out;
        for (const QString &line : m_text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << qMakePair(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
        return out;
    }
    QStringList payloads(const QString &topic)
    {
        QStringList out;
        for (const auto &m : messages())
            if (m.first == topic)
                out << m.second;
        return out;
    }
    // Waits until topic has had n messages.
    bool waitFor(const QString &topic, int n, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (payloads(topic).size() < n && t.elapsed() < timeoutMs)
            QTest::qWait(50);
        return payloads(topic).size() >= n;
    }

private:
    QProcess m_proc;
    QString m_text;
};

// The retained message of topic, or empty.
QString retained(const Broker &b, const QString &topic)
{
    QProcess p;
    p.start(QStringLiteral("mosquitto_sub"),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(b.port()),
             QStringLiteral("-t"), topic, QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-W"),
             QStringLiteral("2")});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QJsonObject object(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The sample times of watch's standard output, one a line.
QStringList printedTimes(const QString &out)
{
    QStringList times;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        times << line.section(QLatin1Char(' '), 0, 0);
    return times;
}

QStringList receivedTimes(Subscriber &s)
{
    QStringList times;
    for (const QString &p : s.payloads(kState))
        times << object(p).value(QStringLiteral("time")).toString();
    return times;
}

// tests/cli/mqtt_cut.py between the watch and broker, misbehaving as told;
// its port once it listens.
int startCut(QProcess &p, const Broker &broker, const QStringList &mode)
{
    p.start(QStringLiteral("python3"),
            QStringList{QDir(qEnvironmentVariable("VK83_SOURCE_DIR")).filePath(QStringLiteral("tests/cli/mqtt_cut.py")),
                        QString::number(broker.port())} +
                mode);
    if (!p.waitForStarted(5000))
        return 0;
    QDeadlineTimer deadline(10000);
    while (!p.canReadLine() && !deadline.hasExpired() && p.state() == QProcess::Running)
        p.waitForReadyRead(100);
    return QString::fromUtf8(p.readLine()).section(QLatin1Char(' '), 1).trimmed().toInt();
}

} // namespace

class TestVk83ctlMqtt : public QObject {
    Q_OBJECT
    SimProcess m_sim;
    QString m_link; // the module's device, a link that SIGUSR1 takes away
    QTemporaryDir m_tmp;

    QProcess *watch(const QStringList &args)
    {
        auto *p = new QProcess(this);
        p->start(ctlPath(), QStringList{QStringLiteral("-p"), m_link, QStringLiteral("watch"), QStringLiteral("--name"),
                                        kRandomId} +
                                args);
        p->waitForStarted(5000);
        return p;
    }
    static int finish(QProcess *p, int timeoutMs = 60000)
    {
        if (!p->waitForFinished(timeoutMs)) {
            p->kill();
            p->waitForFinished();
            return -1;
        }
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    int frames()
    {
        m_sim.process().setReadChannel(QProcess::StandardError);
        while (m_sim.process().waitForReadyRead(150))
            m_sim.stderrText();
        return QString::fromLocal8Bit(m_sim.stderrText()).count(QStringLiteral("] RX "));
    }

private slots:
    void initTestCase()
    {
        if (!Broker::available())
            QSKIP("mosquitto is not installed (scripts/deps.sh mosquitto mosquitto-clients)");
        QVERIFY(SimProcess::prepareSuite());
        QVERIFY2(QFileInfo(buildPath(QStringLiteral("vk83ctl-mqtt.so"))).exists(), "vk83ctl-mqtt was not built");
        m_link = m_tmp.filePath(QStringLiteral("vk83"));
        QVERIFY2(m_sim.start({QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("--fault-ch2"),
                              QStringLiteral("-v"), QStringLiteral("--link"), m_link, QStringLiteral("--set"),
                              QStringLiteral("0x0021=") + kRandomId},
                             true),
                 qPrintable(m_sim.errorString()));
    }

    // Each sample on PREFIX/MODULE/state, in order, as the module read it;
    // a faulted channel is null with its flag; the status retained online,
    // offline at the end; discovery configs Home Assistant can take.
    void samplesStatusAndDiscovery()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {QStringLiteral("vk83/#"), QStringLiteral("homeassistant/#")});
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.3"), QStringLiteral("--count"), QStringLiteral("4"),
                   QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--ha-discovery"), QStringLiteral("--json")});
        QCOMPARE(finish(w), 0);
        const QStringList printed =
            QString::fromUtf8(w->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(sub.waitFor(kStatus, 2));
        QCOMPARE(sub.payloads(kStatus), (QStringList{"online", "offline"}));
        QCOMPARE(retained(broker, kStatus), QStringLiteral("offline"));

        const QStringList states = sub.payloads(kState);
        QCOMPARE(states.size(), 4);
        for (int i = 0; i < states.size(); ++i) {
            const QJsonObject s = object(states[i]), p = object(printed.value(i));
            QCOMPARE(s.value("time").toString(), p.value("time").toString());
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"))
                         .match(s.value("time").toString())
                         .hasMatch(),
                     qPrintable(states[i]));
            QCOMPARE(s.value("ch1").toDouble(), p.value("ch1").toObject().value("value").toDouble());
            QCOMPARE(s.value("ch1_fault").toBool(), false);
            QVERIFY(s.value("ch2").isNull());
            QCOMPARE(s.value("ch2_fault").toBool(), true);
            QCOMPARE(s.value("module_temp").toDouble(), p.value("module_temp").toObject().value("value").toDouble());
            // The module temperature has an interval of its own (30 s): read
            // once here, its time in every sample, as printed.
            const QString moduleTime = s.value("module_temp_time").toString();
            const QString iso = QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");
            QVERIFY2(QRegularExpression(iso).match(moduleTime).hasMatch(), qPrintable(states[i]));
            QCOMPARE(moduleTime, p.value("module_temp_time").toString());
            QCOMPARE(moduleTime, object(states.first()).value("module_temp_time").toString());
            QCOMPARE(s.value("unit").toString(), QStringLiteral("\u00B0C"));
            QVERIFY(!s.contains("lost"));
        }

        QStringList names, serials;
        for (const auto &m : sub.messages()) {
            if (!m.first.startsWith(QLatin1String("homeassistant/")))
                continue;
            QJsonParseError e;
            const QJsonObject c = QJsonDocument::fromJson(m.second.toUtf8(), &e).object();
            QVERIFY2(e.error == QJsonParseError::NoError, qPrintable(m.second));
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^homeassistant/(binary_)?sensor/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config$"))
                         .match(m.first)
                         .hasMatch(),
                     qPrintable(m.first));
            QCOMPARE(c.value("state_topic").toString(), kState);
            QCOMPARE(c.value("qos").toInt(-1), 1); // Home Assistant subscribes as the samples go out
            const QJsonArray availability = c.value("availability").toArray();
            QCOMPARE(availability.size(), 1);
            QCOMPARE(availability.first().toObject().value("topic").toString(), kStatus);
            QVERIFY(!c.value("unique_id").toString().isEmpty());
            QVERIFY(!c.value("device").toObject().value("identifiers").toArray().isEmpty());
            if (m.first.contains(QLatin1String("/binary_sensor/")))
                continue;
            QCOMPARE(c.value("unit_of_measurement").toString(), QStringLiteral("\u00B0C"));
            QCOMPARE(c.value("device_class").toString(), QStringLiteral("temperature"));
            names << c.value("value_template").toString();
            // The module's number, once it answered, in its device.
            serials << c.value("device").toObject().value("serial_number").toString();
        }
        // Sent again once the module's number is known.
        names.removeDuplicates();
        names.sort();
        QCOMPARE(names, (QStringList{"{{ value_json.ch1 }}", "{{ value_json.ch2 }}", "{{ value_json.module_temp }}"}));
        QVERIFY2(serials.contains(kRandomId), qPrintable(serials.join(QLatin1Char(' '))));
        // Retained, for a Home Assistant that starts later; the count of
        // dropped samples starts at 0.
        QVERIFY(!retained(broker, QStringLiteral("homeassistant/sensor/vk83_vk83_300/ch1/config")).isEmpty());
        QCOMPARE(retained(broker, QStringLiteral("vk83/300/dropped")), QStringLiteral("0"));
    }

    // An event line on standard error is stamped when it happened, not when
    // the watch came to print it after its next sample: a broker that comes
    // up just after a sample is connected to within its retry wait (2 s at
    // the most), an interval before the next sample.
    void eventLinesStampedWhenTheyHappen()
    {
        Broker broker;
        QProcess *w = watch({QStringLiteral("--interval"), QStringLiteral("6"), QStringLiteral("--count"),
                             QStringLiteral("2"), QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--json")});
        QString out;
        for (int i = 0; i < 200 && !out.contains(QLatin1Char('\n')); ++i) {
            w->waitForReadyRead(100);
            out += QString::fromUtf8(w->readAllStandardOutput());
        }
        QVERIFY2(out.contains(QLatin1Char('\n')), "no first sample");
        const QDateTime up = QDateTime::currentDateTime();
        QVERIFY(broker.start());
        QCOMPARE(finish(w), 0);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^vk83ctl: (\\S+): MQTT: connected to"),
                                                             QRegularExpression::MultilineOption)
                                              .match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        QVERIFY2(stamp.isValid(), qPrintable(m.captured(1)));
        const qint64 after = up.msecsTo(stamp);
        QVERIFY2(after >= -200 && after <= 3500,
                 qPrintable(QStringLiteral("connected %1 ms after the broker came up: %2").arg(after).arg(err)));
    }

    // Killed without a word: the broker publishes the will. The port pulled
    // and put back: lost, then online, with the samples between marked.
    void willAndLostPort()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {QStringLiteral("vk83/#")});
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--mqtt"), broker.url()});
        QVERIFY(sub.waitFor(kState, 2));
        ::kill(pid_t(m_sim.process().processId()), SIGUSR1);
        QVERIFY(sub.waitFor(kStatus, 2));
        QCOMPARE(sub.payloads(kStatus).value(1), QStringLiteral("lost"));
        QTest::qWait(600);
        ::kill(pid_t(m_sim.process().processId()), SIGUSR2);
        QVERIFY(sub.waitFor(kStatus, 3));
        QCOMPARE(sub.payloads(kStatus).value(2), QStringLiteral("online"));
        bool lostSample = false;
        for (const QString &p : sub.payloads(kState))
            lostSample |= object(p).value("lost").toBool();
        QVERIFY(lostSample);

        ::kill(pid_t(w->processId()), SIGKILL);
        finish(w);
        QVERIFY(sub.waitFor(kStatus, 4));
        QCOMPARE(sub.payloads(kStatus).value(3), QStringLiteral("offline"));
        QCOMPARE(retained(broker, kStatus), QStringLiteral("offline"));
    }

    // The broker away for 10 s: every sample of that time arrives once it is
    // back, in the order taken.
    void brokerRestartLosesNothing()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {kState}, QStringLiteral("restart-reader"));
        QProcess *w = watch({QStringLiteral("--interval"), QStringLiteral("0.5"), QStringLiteral("--count"),
                             QStringLiteral("36"), QStringLiteral("--mqtt"), broker.url()});
        QVERIFY(sub.waitFor(kState, 4));
        broker.stop();
        QTest::qWait(10000);
        QVERIFY(broker.start());
        QCOMPARE(finish(w), 0);
        const QStringList taken = printedTimes(QString::fromUtf8(w->readAllStandardOutput()));
        QCOMPARE(taken.size(), 36);
        QVERIFY2(sub.waitFor(kState, 36, 20000), qPrintable(receivedTimes(sub).join(QLatin1Char(' '))));
        QStringList received = receivedTimes(sub);
        // At least once: a sample in flight as the broker went may come twice.
        received.removeDuplicates();
        QCOMPARE(received, taken);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("connection to")) && err.contains(QLatin1String("is lost")),
                 qPrintable(err));
        qInfo("FIGURE: broker away 10 s during a watch at 0.5 s: %d samples taken, %d received", int(taken.size()),
              int(received.size()));
    }

    // Past the bound the oldest go: what arrives is the newest, in order,
    // and the count dropped is published (retained) and told.
    void queueBound()
    {
        Broker broker;
        QVERIFY(broker.start());
        {
            Subscriber session(broker, {kState}, QStringLiteral("bound-reader"));
        }
        broker.stop();
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--count"), QStringLiteral("25"),
                   QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--mqtt-queue"), QStringLiteral("5")});
        QTest::qWait(2500);
        QVERIFY(broker.start());
        Subscriber sub(broker, {kState}, QStringLiteral("bound-reader"));
        QCOMPARE(finish(w), 0);
        const QStringList taken = printedTimes(QString::fromUtf8(w->readAllStandardOutput()));
        QCOMPARE(taken.size(), 25);
        const QString dropped = retained(broker, QStringLiteral("vk83/300/dropped"));
        QVERIFY2(dropped.toInt() > 0, qPrintable(dropped));
        QVERIFY2(sub.waitFor(kState, taken.size() - dropped.toInt()),
                 qPrintable(dropped + QLatin1String(" dropped; received: ") +
                            receivedTimes(sub).join(QLatin1Char(' ')) + QLatin1String("; taken: ") +
                            taken.join(QLatin1Char(' '))));
        QTest::qWait(300);
        QStringList received = receivedTimes(sub);
        received.removeDuplicates();
        QCOMPARE(received, taken.mid(dropped.toInt()));
        const QString err = QString::fromUtf8(w->readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("oldest are dropped")) &&
                     err.contains(dropped + QLatin1String(" samples were dropped")),
                 qPrintable(err));
    }

    // The credentials from a file or the environment; a broker that refuses
    // them ends the watch with status 2 and its reason.
    void credentials()
    {
        Broker broker(true);
        QVERIFY(broker.start());
        const QString good = m_tmp.filePath(QStringLiteral("good")), bad = m_tmp.filePath(QStringLiteral("bad"));
        for (const auto &[path, text] :
             {qMakePair(good, QByteArray("plant\ns3cret word\n")), qMakePair(bad, QByteArray("plant\nguess\n"))}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QProcess *w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url(),
                             QStringLiteral("--mqtt-credentials"), bad});
        QCOMPARE(finish(w), 2);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("refuses the credentials")), qPrintable(err));
        QVERIFY(w->readAllStandardOutput().isEmpty());

        // None given to a broker that wants them: said as such, and how to
        // give them.
        w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url()});
        QCOMPARE(finish(w), 2);
        const QString none = QString::fromUtf8(w->readAllStandardError());
        QVERIFY2(none.contains(
                     QStringLiteral("the broker 127.0.0.1:%1 wants a user name and password").arg(broker.port())) &&
                     none.contains(QLatin1String("--mqtt-credentials FILE")) &&
                     none.contains(QLatin1String("VK83_MQTT_USERNAME")) && !none.contains(QLatin1String("refuses")),
                 qPrintable(none));
        QVERIFY(w->readAllStandardOutput().isEmpty());

        Subscriber sub(broker, {kState}, QString(),
                       {QStringLiteral("-u"), QStringLiteral("plant"), QStringLiteral("-P"),
                        QStringLiteral("s3cret word")});
        w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url(),
                   QStringLiteral("--mqtt-credentials"), good});
        QCOMPARE(finish(w), 0);
        QVERIFY(sub.waitFor(kState, 1));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VK83_MQTT_USERNAME"), QStringLiteral("plant"));
        env.insert(QStringLiteral("VK83_MQTT_PASSWORD"), QStringLiteral("s3cret word"));
        w = new QProcess(this);
        w->setProcessEnvironment(env);
        w->start(ctlPath(), {QStringLiteral("-p"), m_link, QStringLiteral("watch"), QStringLiteral("--name"), kRandomId,
                             QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url()});
        QCOMPARE(finish(w), 0);
        QVERIFY(sub.waitFor(kState, 2));
    }

    // --mqtt-client-id: the broker sees the id and a session it keeps
    // (mosquitto logs "c0"); without it, an id of the library's and a clean
    // session ("c1").
    void clientId()
    {
        Broker broker;
        QVERIFY(broker.start());
        QProcess *w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url(),
                             QStringLiteral("--mqtt-client-id"), QStringLiteral("line3-watch_1")});
        QCOMPARE(finish(w), 0);
        w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), broker.url()});
        QCOMPARE(finish(w), 0);
        QTest::qWait(300);
        const QString log = broker.log();
        const QRegularExpression connected(QStringLiteral("New client connected from \\S+ as (\\S+) \\(p\\d, c(\\d)"));
        QStringList seen;
        for (auto m = connected.globalMatch(log); m.hasNext();) {
            const QRegularExpressionMatch one = m.next();
            seen << one.captured(1) + QLatin1Char(' ') + one.captured(2);
        }
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.first(), QStringLiteral("line3-watch_1 0"));
        QVERIFY2(seen.last().endsWith(QLatin1String(" 1")) && !seen.last().startsWith(QLatin1String("line3")),
                 qPrintable(log));
    }

    // Stopped by a signal (the service manager's SIGTERM, Ctrl-C) while the
    // broker is away: a clean end (0), which says how many samples were not
    // delivered. A watch that ran its count with samples undelivered is 6
    // (tls()).
    void stopWhileBrokerAway_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopWhileBrokerAway()
    {
        QFETCH(int, signal);
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {kState});
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--mqtt"), broker.url()});
        QVERIFY(sub.waitFor(kState, 2));
        broker.stop();
        QTest::qWait(1500); // samples taken while it is away
        ::kill(pid_t(w->processId()), signal);
        QCOMPARE(finish(w, 30000), 0);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("did not acknowledge (\\d+) samples: stopped, they are not delivered"))
                .match(err);
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() > 0, qPrintable(err));
    }

    // mqtts:// with the broker's CA: delivered. With the system's CAs, which
    // do not know it: nothing delivered, and the end says so (exit 6).
    void tls()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir certs;
        const auto run = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(certs.path());
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        QVERIFY(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=vk83 test CA",
                     "-keyout", "ca.key", "-out", "ca.crt"}));
        QVERIFY(run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out",
                     "server.csr"}));
        QFile ext(certs.filePath(QStringLiteral("san.ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        QVERIFY(run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                     "-days", "2", "-extfile", "san.ext", "-out", "server.crt"}));
        Broker broker(false, certs.path());
        QVERIFY(broker.start());
        const QString url = QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port());
        Subscriber sub(broker, {kState}, QString(),
                       {QStringLiteral("--cafile"), certs.filePath(QStringLiteral("ca.crt"))});
        QProcess *w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), url,
                             QStringLiteral("--mqtt-cafile"), certs.filePath(QStringLiteral("ca.crt"))});
        QCOMPARE(finish(w), 0);
        QVERIFY(sub.waitFor(kState, 1));

        w = watch({QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--mqtt"), url});
        QCOMPARE(finish(w), 6);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        // With the TLS library's own reason, said once.
        QVERIFY2(err.contains(QLatin1String("certificate verify failed")) &&
                     err.contains(QLatin1String("did not acknowledge 1 samples")),
                 qPrintable(err));
        QCOMPARE(err.count(QStringLiteral("certificate verify failed")), 1);
        QTest::qWait(300);
        QCOMPARE(sub.payloads(kState).size(), 1);
    }

    // A module that stops answering while its port stays (a cut wire): its
    // status lost after its tries, online at its first answer; the samples
    // keep their interval and none are fired to catch up.
    void silentModuleIsLost()
    {
        SimProcess quiet;
        const QString link = m_tmp.filePath(QStringLiteral("quiet"));
        // Its first two answers (the first sample's tries: a module that
        // does not answer its channels is not asked its temperature) never come.
        QVERIFY2(quiet.start({"--com", "6", "--link", link, "--misbehave", "silent", "--misbehave-count", "2"}),
                 qPrintable(quiet.errorString()));
        Broker broker;
        QVERIFY(broker.start());
        const QString status = QStringLiteral("vk83/quiet/status"), state = QStringLiteral("vk83/quiet/state");
        Subscriber sub(broker, {status, state});
        QProcess w;
        w.start(ctlPath(), {"-p", link, "--timeout", "300", "--retries", "1", "watch", "--name", "quiet", "--interval",
                            "0.5", "--count", "8", "--mqtt", broker.url()});
        QCOMPARE(finish(&w), 0);
        // Never online before its first answer in this run.
        QVERIFY(sub.waitFor(status, 3));
        QCOMPARE(sub.payloads(status), (QStringList{"lost", "online", "offline"}));
        QStringList lostFlags;
        for (const QString &p : sub.payloads(state))
            lostFlags << (object(p).value("lost").toBool() ? QStringLiteral("lost") : QStringLiteral("-"));
        // Lost from the first sample until it is asked again a second later
        // (rows without a request meanwhile), then its values.
        QVERIFY2(QRegularExpression(QStringLiteral("^lost( lost)* -( -){3,}$"))
                     .match(lostFlags.join(QLatin1Char(' ')))
                     .hasMatch(),
                 qPrintable(lostFlags.join(QLatin1Char(' '))));
        const QString err = QString::fromUtf8(w.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("watch: the module does not answer")), 1);
        QCOMPARE(err.count(QStringLiteral("watch: the module answers again")), 1);
        // The silent sample takes longer than the interval; the ones after
        // it keep the interval's pace.
        const QStringList times = printedTimes(QString::fromUtf8(w.readAllStandardOutput()));
        QCOMPARE(times.size(), 8);
        for (int i = 1; i < times.size(); ++i) {
            const qint64 gap = QDateTime::fromString(times[i - 1], Qt::ISODateWithMs)
                                   .msecsTo(QDateTime::fromString(times[i], Qt::ISODateWithMs));
            QVERIFY2(gap >= 400, qPrintable(times.join(QLatin1Char(' '))));
        }
    }

    // A password changed on the broker during the watch: said once with the
    // broker's reason, tried again with a growing wait (not twice a second),
    // and once the password is right again every sample arrives.
    void loginRefusedWhileRunning()
    {
        Broker broker(true);
        QVERIFY(broker.start());
        const QString good = m_tmp.filePath(QStringLiteral("running"));
        {
            QFile f(good);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("plant\ns3cret word\n");
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const QStringList login{QStringLiteral("-u"), QStringLiteral("plant"), QStringLiteral("-P"),
                                QStringLiteral("s3cret word")};
        auto *sub = new Subscriber(broker, {kState}, QStringLiteral("refused-reader"), login);
        QProcess *w = watch({QStringLiteral("--interval"), QStringLiteral("0.5"), QStringLiteral("--mqtt"),
                             broker.url(), QStringLiteral("--mqtt-credentials"), good});
        QVERIFY(sub->waitFor(kState, 2));
        QStringList received = receivedTimes(*sub);
        delete sub;
        broker.stop();
        broker.setPassword(QStringLiteral("changed"));
        const int before = broker.log().count(QStringLiteral("New connection from"));
        QVERIFY(broker.start());
        QTest::qWait(12000);
        const int attempts = broker.log().count(QStringLiteral("New connection from")) - before;
        broker.stop();
        broker.setPassword(QStringLiteral("s3cret word"));
        QVERIFY(broker.start());
        sub = new Subscriber(broker, {kState}, QStringLiteral("refused-reader"), login);
        QString err;
        for (int i = 0; i < 400 && !err.contains(QLatin1String("MQTT: connected to")); ++i) {
            QTest::qWait(100);
            err += QString::fromUtf8(w->readAllStandardError());
        }
        QTest::qWait(1000);
        ::kill(pid_t(w->processId()), SIGTERM);
        QCOMPARE(finish(w), 0);
        err += QString::fromUtf8(w->readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("refuses the credentials")), 1);
        QVERIFY2(err.contains(QLatin1String("not authorised")) ||
                     err.contains(QLatin1String("bad user name or password")),
                 qPrintable(err));
        // 0.5, 1, 2, 4, 8 s apart: five or six in 12 s, where a fixed half
        // second would make twenty-four.
        QVERIFY2(attempts >= 2 && attempts <= 8, qPrintable(QString::number(attempts)));
        const QStringList taken = printedTimes(QString::fromUtf8(w->readAllStandardOutput()));
        QVERIFY(sub->waitFor(kState, 1));
        QTest::qWait(500);
        received += receivedTimes(*sub);
        received.removeDuplicates();
        for (const QString &t : taken)
            QVERIFY2(received.contains(t),
                     qPrintable(t + QLatin1String(" not received; taken: ") + taken.join(QLatin1Char(' ')) +
                                QLatin1String("; received: ") + received.join(QLatin1Char(' ')) +
                                QLatin1String("; said: ") + err));
        delete sub;
        qInfo("FIGURE: login refused for 12 s during a watch: %d connection attempts; %d samples taken, all received",
              attempts, int(taken.size()));
    }

    // A line of modules through one connection: each module's samples on
    // its own topics with its own values, a silent one lost, the bridge's
    // status as the connection's will; discovery with the bridge as the way
    // in; a clean end says every status offline; --ha-remove takes the
    // configs away without a frame to the modules.
    void lineOfModules()
    {
        SimProcess line;
        const QString link = m_tmp.filePath(QStringLiteral("line"));
        QVERIFY2(line.start({"--com", "7", "--stations", "1-3", "--silent", "3", "--link", link, "-v"}, true),
                 qPrintable(line.errorString()));
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {QStringLiteral("vk83/#"), QStringLiteral("homeassistant/#")});
        const QStringList lineArgs{"-p",     link,         "--timeout",     "300", "--retries", "0",
                                   "--json", "watch",      "--stations",    "1-3", "--names",   "1=kiln,2=dryer",
                                   "--mqtt", broker.url(), "--ha-discovery"};
        QProcess w;
        w.start(ctlPath(), lineArgs + QStringList{"--interval", "0.3"});
        QVERIFY(sub.waitFor(QStringLiteral("vk83/kiln/state"), 3) &&
                sub.waitFor(QStringLiteral("vk83/dryer/state"), 3));
        ::kill(pid_t(w.processId()), SIGKILL);
        finish(&w);

        // Each module's state is its own station's row.
        QHash<QString, double> printed; // "station time" -> ch1
        for (const QString &row :
             QString::fromUtf8(w.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = object(row);
            printed.insert(QStringLiteral("%1 %2").arg(o.value("station").toInt()).arg(o.value("time").toString()),
                           o.value("ch1").toObject().value("value").toDouble());
        }
        for (const auto &[name, station] :
             {qMakePair(QStringLiteral("kiln"), 1), qMakePair(QStringLiteral("dryer"), 2)}) {
            const QStringList states = sub.payloads(QStringLiteral("vk83/%1/state").arg(name));
            QVERIFY(states.size() >= 3);
            for (const QString &p : states) {
                const QJsonObject o = object(p);
                const QString key = QStringLiteral("%1 %2").arg(station).arg(o.value("time").toString());
                QVERIFY2(printed.contains(key), qPrintable(key));
                QCOMPARE(o.value("ch1").toDouble(), printed.value(key));
                // The simulated line's CH1 is 25.x at station 1, 26.x at 2.
                QCOMPARE(int(o.value("ch1").toDouble()), 24 + station);
            }
        }
        // The silent station, named by port and station, is lost.
        QString silentStatus, bridgeStatus;
        for (const auto &m : sub.messages()) {
            if (m.first.endsWith(QLatin1String("_3/status")))
                silentStatus = m.first;
            if (m.first.startsWith(QLatin1String("vk83/bridge/")))
                bridgeStatus = m.first;
        }
        QVERIFY2(
            QRegularExpression(QStringLiteral("^vk83/[A-Za-z0-9_-]+line_3/status$")).match(silentStatus).hasMatch(),
            qPrintable(silentStatus));
        QVERIFY(sub.payloads(silentStatus).contains(QStringLiteral("lost")));
        QCOMPARE(sub.payloads(QStringLiteral("vk83/kiln/status")).first(), QStringLiteral("online"));
        // Killed: the will is the bridge's; the modules' own stay as they were.
        QVERIFY(sub.waitFor(bridgeStatus, 2));
        QCOMPARE(sub.payloads(bridgeStatus), (QStringList{"online", "offline"}));
        QCOMPARE(retained(broker, QStringLiteral("vk83/kiln/status")), QStringLiteral("online"));

        // Discovery: both statuses must say online, and the bridge is the
        // device the module is reached through.
        const QJsonObject ch1 =
            object(retained(broker, QStringLiteral("homeassistant/sensor/vk83_vk83_kiln/ch1/config")));
        QCOMPARE(ch1.value("availability_mode").toString(), QStringLiteral("all"));
        const QJsonArray availability = ch1.value("availability").toArray();
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability[0].toObject().value("topic").toString(), bridgeStatus);
        QCOMPARE(availability[1].toObject().value("topic").toString(), QStringLiteral("vk83/kiln/status"));
        // The module's own random number, read once it had answered.
        bool numbered = false;
        ch1.value("device").toObject().value("serial_number").toString().toUInt(&numbered);
        QVERIFY2(numbered, qPrintable(QJsonDocument(ch1).toJson()));
        const QString via = ch1.value("device").toObject().value("via_device").toString();
        bool bridgeDevice = false;
        for (const auto &m : sub.messages())
            bridgeDevice |= m.first.startsWith(QLatin1String("homeassistant/binary_sensor/")) &&
                            object(m.second).value("device").toObject().value("identifiers").toArray().contains(via) &&
                            object(m.second).value("state_topic").toString() == bridgeStatus;
        QVERIFY2(bridgeDevice, qPrintable(via));

        // A clean end: every status offline, retained.
        QProcess clean;
        clean.start(ctlPath(), lineArgs + QStringList{"--count", "1"});
        QCOMPARE(finish(&clean), 0);
        for (const QString &topic :
             {QStringLiteral("vk83/kiln/status"), QStringLiteral("vk83/dryer/status"), silentStatus, bridgeStatus})
            QCOMPARE(retained(broker, topic), QStringLiteral("offline"));

        // Removal: the configs are gone, and the modules heard nothing.
        line.process().setReadChannel(QProcess::StandardError);
        while (line.process().waitForReadyRead(150))
            line.stderrText();
        const int before = QString::fromLocal8Bit(line.stderrText()).count(QStringLiteral("] RX "));
        QProcess remove;
        remove.start(ctlPath(), lineArgs + QStringList{"--ha-remove"});
        QCOMPARE(finish(&remove), 0);
        QVERIFY(QString::fromUtf8(remove.readAllStandardOutput())
                    .contains(QLatin1String("removed the discovery configs of kiln, dryer")));
        QCOMPARE(retained(broker, QStringLiteral("homeassistant/sensor/vk83_vk83_kiln/ch1/config")), QString());
        QCOMPARE(retained(broker, QStringLiteral("homeassistant/binary_sensor/vk83_vk83_dryer/ch2_fault/config")),
                 QString());
        while (line.process().waitForReadyRead(150))
            line.stderrText();
        QCOMPARE(QString::fromLocal8Bit(line.stderrText()).count(QStringLiteral("] RX ")), before);
    }

    // What cannot be used is refused before a frame goes to the module.
    // A port that never opens: the watch fails at once and publishes no
    // online, neither the module's nor, on a line, the bridge's.
    void noPortNoOnline_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("one station") << QStringList{"--name", "gone"};
        QTest::newRow("a line") << QStringList{"--stations", "1,2", "--names", "1=gone"};
    }
    void noPortNoOnline()
    {
        QFETCH(QStringList, args);
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker, {QStringLiteral("vk83/#")});
        QProcess w;
        w.start(ctlPath(),
                QStringList{"-p", m_tmp.filePath(QStringLiteral("no-such-port")), "watch", "--mqtt", broker.url()} +
                    args);
        QCOMPARE(finish(&w), 2);
        QTest::qWait(500);
        for (const auto &m : sub.messages())
            QVERIFY2(m.second != QLatin1String("online"), qPrintable(m.first + QLatin1Char(' ') + m.second));
    }

    // The connection cut as a sample is on its way: it is sent again after
    // the reconnect before any newer one, so the broker gets them all in
    // the order taken.
    void orderAcrossADropMidPublish()
    {
        Broker broker;
        QVERIFY(broker.start());
        QProcess cut;
        const int port = startCut(cut, broker, {QStringLiteral("cut"), QStringLiteral("4")});
        QVERIFY(port > 0);
        Subscriber sub(broker, {kState});
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--count"), QStringLiteral("15"),
                   QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(port)});
        QCOMPARE(finish(w), 0);
        const QStringList taken = printedTimes(QString::fromUtf8(w->readAllStandardOutput()));
        QCOMPARE(taken.size(), 15);
        QVERIFY2(sub.waitFor(kState, 15, 10000), qPrintable(receivedTimes(sub).join(QLatin1Char(' '))));
        QStringList received = receivedTimes(sub);
        received.removeDuplicates();
        QCOMPARE(received, taken);
        cut.kill();
        cut.waitForFinished();
    }

    // A broker that takes the samples and never acknowledges them: the end
    // waits a bounded time, and the retained status still says offline.
    void offlineFromABrokerThatNeverAcknowledges()
    {
        Broker broker;
        QVERIFY(broker.start());
        QProcess noAck;
        const int port = startCut(noAck, broker, {QStringLiteral("noack")});
        QVERIFY2(port > 0, noAck.readAllStandardError().constData());
        QElapsedTimer took;
        took.start();
        // More samples than the client keeps in flight.
        QProcess *w =
            watch({QStringLiteral("--interval"), QStringLiteral("0.05"), QStringLiteral("--count"),
                   QStringLiteral("25"), QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(port)});
        QCOMPARE(finish(w, 30000), 6);
        QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(retained(broker, kStatus), QStringLiteral("offline"));
        noAck.kill();
        noAck.waitForFinished();
    }

    // A broker that takes the connection and drops it at once: one station
    // and a line go through the same loop, sampling at their pace; the
    // samples never acknowledged fail a watch that ran its count.
    void brokerDropsAtOnce_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rows");
        QTest::newRow("one station") << QStringList{} << 4;
        QTest::newRow("a line") << QStringList{"--stations", "1,2", "--names", "1=a,2=b"} << 8;
    }
    void brokerDropsAtOnce()
    {
        QFETCH(QStringList, args);
        QFETCH(int, rows);
        Broker broker;
        QVERIFY(broker.start());
        QProcess drop;
        const int port = startCut(drop, broker, {QStringLiteral("drop")});
        QVERIFY2(port > 0, drop.readAllStandardError().constData());
        QProcess w;
        w.start(ctlPath(), QStringList{"-p", m_link, "watch", "--interval", "0.3", "--count", "4", "--csv", "--mqtt",
                                       QStringLiteral("mqtt://127.0.0.1:%1").arg(port)} +
                               args);
        QCOMPARE(finish(&w, 30000), 6);
        const QStringList lines =
            QString::fromUtf8(w.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + rows);
        const QString err = QString::fromUtf8(w.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("did not acknowledge")), qPrintable(err));
        drop.kill();
        drop.waitForFinished();
    }

    void refusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("not mqtt") << QStringList{"--mqtt", "http://127.0.0.1/"} << "expected mqtt://";
        QTest::newRow("no scheme") << QStringList{"--mqtt", "127.0.0.1:18830"}
                                   << "did you mean mqtt://127.0.0.1:18830?";
        QTest::newRow("certificate without key")
            << QStringList{"--mqtt", "mqtts://127.0.0.1", "--mqtt-cert", "/etc/hostname"}
            << "--mqtt-cert and --mqtt-key go together";
        QTest::newRow("client id too long")
            << QStringList{"--mqtt", "mqtt://127.0.0.1", "--mqtt-client-id", "a-client-id-of-24-chars_"}
            << "expected 1 to 23 letters, digits";
        QTest::newRow("password in the URL")
            << QStringList{"--mqtt", "mqtt://plant:s3cret@127.0.0.1/"} << "credentials do not go in the URL";
        QTest::newRow("no host") << QStringList{"--mqtt", "mqtt:///vk83"} << "no broker host";
        QTest::newRow("wildcard prefix") << QStringList{"--mqtt", "mqtt://127.0.0.1/plant/+"} << "wildcard";
        QTest::newRow("credentials unreadable")
            << QStringList{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", "/nonexistent/credentials"}
            << "credentials file /nonexistent/credentials";
        QTest::newRow("queue without --mqtt") << QStringList{"--mqtt-queue", "5"} << "go with --mqtt URL";
        QTest::newRow("CA file on plain mqtt")
            << QStringList{"--mqtt", "mqtt://127.0.0.1", "--mqtt-cafile", "/etc/hostname"} << "go with an mqtts:// URL";
        QTest::newRow("CA file not PEM") << QStringList{"--mqtt", "mqtts://127.0.0.1", "--mqtt-cafile", "/etc/hostname"}
                                         << "/etc/hostname: not a PEM certificate file";
    }
    void refusedBeforeAnythingIsSent()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const int before = frames();
        QProcess *w = watch(QStringList{QStringLiteral("--count"), QStringLiteral("1")} + args);
        QCOMPARE(finish(w), 1);
        const QString err = QString::fromUtf8(w->readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(frames(), before);
    }
};

QTEST_GUILESS_MAIN(TestVk83ctlMqtt)
#include "test_vk83ctl_mqtt.moc"
