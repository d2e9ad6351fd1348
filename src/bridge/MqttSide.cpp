#include "MqttSide.h"

#include "SampleRecord.h"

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

} // namespace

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
std::unique_ptr<MqttPublisher> makePublisher(Setup &c, const MqttTarget &target, const MqttLayout &layout, int &exit)
{
    QString why;
    std::unique_ptr<MqttPublisher> mqtt = c.makeMqtt ? c.makeMqtt(target, layout, why) : nullptr;
    if (!mqtt)
        exit =
            c.fail(ExitUsage, QStringLiteral("--mqtt: %1").arg(why.isEmpty() ? QStringLiteral("no MQTT here") : why));
    return mqtt;
}

// The broker of the watch over stations, connected or queueing for one not
// reached yet; false, with exit, when the watch must end. A single station
// (line false) keeps its own status as the connection's will; a line's will
// is the bridge's status.
bool startBridge(Setup &c, const MqttTarget &target, const QStringList &names, bool line,
                 const QVector<const Register *> &regs, MqttSide &bridge, int &exit)
{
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
int removeDiscovery(Setup &c, const MqttTarget &target, const QStringList &names, bool line,
                    const QVector<const Register *> &regs)
{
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
    c.output() << QStringLiteral("removed the discovery configs of %1 from %2\n")
                      .arg(names.join(QStringLiteral(", ")), target.brokerName());
    c.output().flush();
    return ExitOk;
}

void MqttSide::announce(int i)
{
    for (const MqttMessage &m : discoveryConfigs(target, modules[i], regs))
        mqtt->setRetained(m);
}

// What the broker's side has to say, each line at the time it happened.
void MqttSide::report(Setup &c)
{
    for (const MqttEvent &event : mqtt->takeEvents())
        c.warn(QStringLiteral("%1: %2").arg(Module::localStamp(event.msecsSinceEpoch), event.text));
}

void MqttSide::row(Setup &c, const Row &row, const QString &randomId, bool idNews)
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
            payload += ",\"module_temp_time\":\"" + Module::localStamp(row.moduleTempAtMs).toLatin1() + "\"}";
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
int finishWatch(Setup &c, MqttSide &bridge, int exit)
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
