#include "MqttSide.h"

#include "Console.h"
#include "Commands.h"
#include "MqttCredentials.h"
#include "SampleRecord.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using Module::Register;
using namespace Cli;

namespace Bridge {

namespace {

// The broker's answer to the connection is awaited this long before the
// first sample; a broker still away later is waited for sample by sample.
constexpr int kMqttConnectWaitMs = 5000;
// At the end, what is still queued gets this long to reach the broker; at a
// stop asked for, only this, so that the watch ends within a second.
constexpr int kMqttFinishWaitMs = 5000;
constexpr int kMqttStopWaitMs = 600;

// The broker from the options: an error text when they cannot be used;
// nothing has been sent to the module yet.
} // namespace

QString mqttTargetFromOptions(const Options &o, MqttTarget &t)
{
    if (o.mqttUrl.isEmpty()) {
        if (!o.mqttCredentials.isEmpty() || !o.mqttCaFile.isEmpty() || !o.mqttCertFile.isEmpty()
            || !o.mqttKeyFile.isEmpty() || !o.mqttClientId.isEmpty() || o.mqttQueue || o.haDiscovery || o.quiet
            || !o.moduleName.isEmpty() || !o.moduleNames.isEmpty() || !o.haPrefix.isEmpty() || o.haRemove)
            return QStringLiteral("the MQTT options, --quiet among them, go with --mqtt URL");
        return QString();
    }
    if (const QString e = parseMqttUrl(o.mqttUrl, t); !e.isEmpty())
        return QStringLiteral("--mqtt %1: %2").arg(o.mqttUrl, e);
#ifndef VK83_MQTT_TLS
    if (t.tls)
        return QStringLiteral("--mqtt %1: this build of vk83ctl has no TLS for MQTT: use mqtt://").arg(o.mqttUrl);
#endif
    if (!t.tls && (!o.mqttCaFile.isEmpty() || !o.mqttCertFile.isEmpty() || !o.mqttKeyFile.isEmpty()))
        return QStringLiteral("--mqtt-cafile, --mqtt-cert and --mqtt-key go with an mqtts:// URL");
    // Checked here: the TLS library's own word for a lone one is "Invalid
    // function arguments provided".
    if (o.mqttCertFile.isEmpty() != o.mqttKeyFile.isEmpty())
        return QStringLiteral("--mqtt-cert and --mqtt-key go together: the client certificate and its key");
    for (const QString &file : {o.mqttCaFile, o.mqttCertFile, o.mqttKeyFile})
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            return QStringLiteral("%1: not a readable file").arg(file);
    for (const auto &[file, key] :
         {std::pair<QString, bool>{o.mqttCaFile, false}, {o.mqttCertFile, false}, {o.mqttKeyFile, true}})
        if (!file.isEmpty())
            if (const QString e = checkPemFile(file, key); !e.isEmpty())
                return e;
    t.caFile = o.mqttCaFile;
    t.certFile = o.mqttCertFile;
    t.keyFile = o.mqttKeyFile;
    t.clientId = o.mqttClientId;
    t.haDiscovery = o.haDiscovery || o.haRemove;
    if ((!o.haPrefix.isEmpty() || o.haRemove) && !o.haDiscovery)
        return QStringLiteral("--ha-prefix and --ha-remove go with --ha-discovery");
    if (!o.haPrefix.isEmpty()) {
        if (o.haPrefix.contains(QLatin1Char('+')) || o.haPrefix.contains(QLatin1Char('#'))
            || o.haPrefix.startsWith(QLatin1Char('/')) || o.haPrefix.endsWith(QLatin1Char('/'))
            || o.haPrefix.contains(QLatin1String("//")))
            return QStringLiteral("--ha-prefix %1: a topic prefix without wildcards or empty levels").arg(o.haPrefix);
        t.haPrefix = o.haPrefix;
    }
    if (o.mqttQueue)
        t.queueLimit = o.mqttQueue;
    return readMqttCredentials(o.mqttCredentials, t);
}

// The modules' names in their topics, station by station: given with
// --names or --name, else from the port and station. An error text when the
// names cannot be used.
QString moduleNames(const Context &c, const QList<int> &stations, QStringList &names)
{
    QMap<int, QString> given;
    if (!c.o.moduleNames.isEmpty()) {
        if (c.o.stations.isEmpty())
            return QStringLiteral("--names goes with --stations; one station's name is --name NAME");
        if (const QString e = parseMqttModuleNames(c.o.moduleNames, given); !e.isEmpty())
            return QStringLiteral("--names %1: %2").arg(c.o.moduleNames, e);
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            if (!stations.contains(it.key()))
                return QStringLiteral("--names %1: station %2 is not watched").arg(c.o.moduleNames).arg(it.key());
    }
    if (!c.o.moduleName.isEmpty()) {
        if (!c.o.stations.isEmpty())
            return QStringLiteral("--name names one station's module; a line's are --names 1=NAME,2=NAME");
        if (const QString e = checkMqttModuleName(c.o.moduleName); !e.isEmpty())
            return QStringLiteral("--name %1").arg(e);
        given.insert(stations.value(0), c.o.moduleName);
    }
    names.clear();
    for (const int station : stations)
        names << given.value(station, mqttModuleName(c.line.port, station));
    for (int i = 0; i < names.size(); ++i)
        if (names.indexOf(names[i]) != i)
            return QStringLiteral("%1 names two modules").arg(names[i]);
    return QString();
}

// A module's discovery configs for the registers watch reads.
QVector<MqttMessage> discoveryConfigs(const MqttTarget &target, const HaModule &module,
                                      const QVector<const Register *> &regs)
{
    QStringList readings;
    for (const Register *reg : regs)
        readings << QLatin1String(reg->name);
    return haDiscoveryConfigs(target, module, readings, regs.first()->unit, QLatin1String(VK83_VERSION));
}

// The publisher from the MQTT module; nullptr, with exit, when there is none.
std::unique_ptr<MqttPublisher> makePublisher(Context &c, const MqttTarget &target, const MqttLayout &layout, int &exit)
{
    QString why;
    std::unique_ptr<MqttPublisher> mqtt = c.env.makeMqtt ? c.env.makeMqtt(target, layout, why) : nullptr;
    if (!mqtt)
        exit =
            c.fail(ExitUsage, QStringLiteral("--mqtt: %1").arg(why.isEmpty() ? QStringLiteral("no MQTT here") : why));
    return mqtt;
}

// The broker of the watch over stations, connected or queueing for one not
// reached yet; false, with exit, when the watch must end. A single station
// (line false) keeps its own status as the connection's will; a line's will
// is the bridge's status.
bool startBridge(Context &c, const MqttTarget &target, const QList<int> &stations, bool line,
                 const QVector<const Register *> &regs, MqttSide &bridge, int &exit)
{
    QStringList names;
    if (const QString e = moduleNames(c, stations, names); !e.isEmpty()) {
        exit = c.fail(ExitUsage, e);
        return false;
    }
    MqttLayout layout;
    for (int i = 0; i < names.size(); ++i) {
        layout.modules << mqttTopics(target, names[i]);
        bridge.modules << HaModule{names[i], QString(), line ? c.line.port : QString()};
    }
    bridge.known.fill(false, names.size());
    bridge.target = target;
    bridge.regs = regs;
    layout.willTopic = line ? mqttBridgeStatusTopic(target, c.line.port) : layout.modules.first().status;
    bridge.mqtt = makePublisher(c, target, layout, exit);
    if (!bridge.mqtt)
        return false;
    if (target.haDiscovery) {
        if (line)
            for (const MqttMessage &m : haBridgeConfigs(target, c.line.port, QLatin1String(VK83_VERSION)))
                bridge.mqtt->setRetained(m);
        for (int i = 0; i < names.size(); ++i)
            bridge.announce(i);
    }
    QString why;
    if (const int e = bridge.mqtt->start(kMqttConnectWaitMs, stopRequested, why)) {
        exit = c.fail(e, QStringLiteral("--mqtt: %1").arg(why));
        return false;
    }
    if (!why.isEmpty())
        c.warn(QStringLiteral("--mqtt: %1").arg(why));
    return true;
}

// --ha-remove: the modules' discovery configs (and a line's bridge's) taken
// off the broker; nothing is sent to the modules.
int removeDiscovery(Context &c, const MqttTarget &target, const QList<int> &stations, bool line,
                    const QVector<const Register *> &regs)
{
    QStringList names;
    if (const QString e = moduleNames(c, stations, names); !e.isEmpty())
        return c.fail(ExitUsage, e);
    int exit = ExitOk;
    std::unique_ptr<MqttPublisher> mqtt = makePublisher(c, target, MqttLayout{}, exit);
    if (!mqtt)
        return exit;
    QVector<MqttMessage> configs;
    if (line)
        configs << haBridgeConfigs(target, c.line.port, QLatin1String(VK83_VERSION));
    for (const QString &name : names)
        configs << discoveryConfigs(target, HaModule{name, QString(), line ? c.line.port : QString()}, regs);
    // An empty retained message is how a broker forgets one.
    for (MqttMessage &m : configs) {
        m.payload.clear();
        mqtt->setRetained(m);
    }
    QString why;
    if (const int e = mqtt->start(kMqttConnectWaitMs, stopRequested, why))
        return c.fail(e, QStringLiteral("--mqtt: %1").arg(why));
    // Nothing to keep for later: a broker not reached is a failure now.
    mqtt->finish(why.isEmpty() ? kMqttFinishWaitMs : 0);
    for (const MqttEvent &event : mqtt->takeEvents())
        c.warn(event.text);
    if (!why.isEmpty())
        return c.fail(ExitOutput, QStringLiteral("--ha-remove: %1").arg(why));
    c.out() << QStringLiteral("removed the discovery configs of %1 from %2\n")
                   .arg(names.join(QStringLiteral(", ")), target.brokerName());
    c.out().flush();
    return ExitOk;
}

void MqttSide::announce(int i)
{
    for (const MqttMessage &m : discoveryConfigs(target, modules[i], regs))
        mqtt->setRetained(m);
}

// What the broker's side has to say, each line at the time it happened.
void MqttSide::report(Context &c)
{
    for (const MqttEvent &event : mqtt->takeEvents())
        c.warn(QStringLiteral("%1: %2").arg(Module::localStamp(event.msecsSinceEpoch), event.text));
}

void MqttSide::row(Context &c, const Row &row, const QString &randomId, bool idNews)
{
    const int i = row.index;
    // Online only once the module has answered in this run; lost whenever
    // it or the port is.
    if (row.answered)
        known[i] = true;
    if (row.gone || known[i])
        mqtt->setLost(i, row.gone);
    QByteArray payload = mqttStatePayload(row.time, row.sample, regs.first()->unit, row.gone);
    if (row.moduleTempAtMs > 0) {
        // The module temperature is read less often than the channels: when.
        // Added as the object's last member (the time stamp needs no escapes),
        // without parsing the payload again.
        if (payload.endsWith('}')) {
            payload.chop(1);
            payload += ",\"module_temp_time\":\""
                       + Module::localStamp(row.moduleTempAtMs).toLatin1() + "\"}";
        }
    }
    mqtt->publishState(i, payload);
    if (idNews && target.haDiscovery && !randomId.isEmpty()) {
        modules[i].randomId = randomId;
        announce(i);
    }
    report(c);
}

// What is still queued for the broker at the end; the watch's exit, or
// ExitOutput when samples of a watch that got answers never reached it.
int finishWatch(Context &c, MqttSide &bridge, int exit)
{
    if (!bridge.mqtt)
        return exit;
    // A stop asked for (Ctrl-C, the service manager) is no time to wait for
    // a broker that is away.
    const int undelivered = bridge.mqtt->finish(stopRequested() ? kMqttStopWaitMs : kMqttFinishWaitMs);
    bridge.report(c);
    if (undelivered > 0 && exit == ExitOk) {
        const QString lost = QStringLiteral("watch: the broker %1 did not acknowledge %2 samples")
                                 .arg(bridge.target.brokerName())
                                 .arg(undelivered);
        // A stop asked for is a clean end, so that a stopped unit is not a
        // failed one; a watch that ran its count fails.
        if (!stopRequested())
            return c.fail(ExitOutput, lost);
        c.warn(lost + QStringLiteral(": stopped, they are not delivered"));
    }
    return exit;
}

} // namespace Bridge
