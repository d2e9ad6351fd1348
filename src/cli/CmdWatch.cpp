// vk83ctl watch: the temperatures logged until a count or Ctrl-C.
#include "CsvFile.h"
#include "Console.h"
#include "Line.h"
#include "MqttCredentials.h"
#include "MqttPublisher.h"
#include "Output.h"
#include "RegisterIO.h"
#include "SampleRecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include <chrono>
#include <csignal>
#include <thread>

using Module::Register;

namespace Cli {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// A reconnect lost again within kQuickDropMs, kQuickDropsToBackOff times in
// a row, spaces the tries out (doubling from the interval up to kMaxBackOffMs).
constexpr qint64 kQuickDropMs = 1000;
constexpr int kQuickDropsToBackOff = 3;
constexpr qint64 kMaxBackOffMs = 60000;

void sleepUntil(qint64 deadlineMs, const QElapsedTimer &clock)
{
    // Short slices, so that Ctrl-C ends the wait at once.
    constexpr qint64 kSliceMs = 50;
    while (!g_stop) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return;
        const qint64 step = qMin<qint64>(left, kSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
}

// The broker's answer to the connection is awaited this long before the
// first sample; a broker still away later is waited for sample by sample.
constexpr int kMqttConnectWaitMs = 5000;
// At the end, what is still queued gets this long to reach the broker; at a
// stop asked for, only this, so that the watch ends within a second.
constexpr int kMqttFinishWaitMs = 5000;
constexpr int kMqttStopWaitMs = 600;

// The broker from the options: an error text when they cannot be used;
// nothing has been sent to the module yet.
QString mqttTargetFromOptions(const Options &o, MqttTarget &t)
{
    if (o.mqttUrl.isEmpty()) {
        if (!o.mqttCredentials.isEmpty() || !o.mqttCaFile.isEmpty() || !o.mqttCertFile.isEmpty() ||
            !o.mqttKeyFile.isEmpty() || !o.mqttClientId.isEmpty() || o.mqttQueue || o.haDiscovery || o.quiet ||
            !o.moduleName.isEmpty() || !o.moduleNames.isEmpty() || !o.haPrefix.isEmpty() || o.haRemove)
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
    for (const auto &[file, key] : {std::pair<QString, bool>{o.mqttCaFile, false}, {o.mqttCertFile, false}, {o.mqttKeyFile, true}})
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
        if (o.haPrefix.contains(QLatin1Char('+')) || o.haPrefix.contains(QLatin1Char('#')) ||
            o.haPrefix.startsWith(QLatin1Char('/')) || o.haPrefix.endsWith(QLatin1Char('/')) ||
            o.haPrefix.contains(QLatin1String("//")))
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
        exit = c.fail(ExitUsage, QStringLiteral("--mqtt: %1").arg(why.isEmpty() ? QStringLiteral("no MQTT here") : why));
    return mqtt;
}

// watch's side of the broker: the publisher, the modules' names and what
// their discovery configs know of them.
struct Bridge {
    std::unique_ptr<MqttPublisher> mqtt;
    QVector<HaModule> modules;
    QVector<bool> idAsked;

    // The discovery configs of module i, with what is known of it now.
    void announce(const MqttTarget &target, int i, const QVector<const Register *> &regs)
    {
        for (const MqttMessage &m : discoveryConfigs(target, modules[i], regs))
            mqtt->setRetained(m);
    }

    // Once a module has answered, its own number goes into its device
    // information: one read, once.
    void learnId(Context &c, const MqttTarget &target, int i, const QVector<const Register *> &regs)
    {
        if (!mqtt || !target.haDiscovery || idAsked[i])
            return;
        idAsked[i] = true;
        const Register *id = Module::findRegister(QStringLiteral("random_id"));
        QVector<quint16> v;
        const LinkResult r = c.link->read(id->address, 1, v);
        if (!r.ok() || v.isEmpty()) {
            c.warn(QStringLiteral("watch: %1: random_id: %2").arg(modules[i].name, r.message));
            return;
        }
        modules[i].randomId = QString::number(v.first());
        announce(target, i, regs);
    }

    // What the broker's side has to say, each line at the time it happened.
    void report(Context &c)
    {
        for (const MqttEvent &event : mqtt->takeEvents())
            c.warn(QStringLiteral("%1: %2").arg(Module::localStamp(event.msecsSinceEpoch), event.text));
    }
};

// The broker of the watch over stations, connected or queueing for one not
// reached yet; false, with exit, when the watch must end. A single station
// (line false) keeps its own status as the connection's will; a line's will
// is the bridge's status.
bool startBridge(Context &c, const MqttTarget &target, const QList<int> &stations, bool line,
                 const QVector<const Register *> &regs, Bridge &bridge, int &exit)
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
    bridge.idAsked.fill(false, names.size());
    layout.willTopic = line ? mqttBridgeStatusTopic(target, c.line.port) : layout.modules.first().status;
    bridge.mqtt = makePublisher(c, target, layout, exit);
    if (!bridge.mqtt)
        return false;
    if (target.haDiscovery) {
        if (line)
            for (const MqttMessage &m : haBridgeConfigs(target, c.line.port, QLatin1String(VK83_VERSION)))
                bridge.mqtt->setRetained(m);
        for (int i = 0; i < names.size(); ++i)
            bridge.announce(target, i, regs);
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
    c.out() << QStringLiteral("removed the discovery configs of %1 from %2\n").arg(names.join(QStringLiteral(", ")), target.brokerName());
    c.out().flush();
    return ExitOk;
}

// The next sample's time on the interval's grid: a sample that took longer
// than the interval is not made up for by a burst; the missed turns are
// skipped.
qint64 nextDue(qint64 dueMs, qint64 intervalMs, qint64 nowMs)
{
    dueMs += intervalMs;
    if (intervalMs > 0 && dueMs < nowMs)
        dueMs += (nowMs - dueMs + intervalMs - 1) / intervalMs * intervalMs;
    return dueMs;
}

// A read's words into the sample's channels from at on, or its failure as
// their reason; true when the module answered.
bool takeRead(Module::Sample &sample, const QVector<const Register *> &regs, int at, int count, const LinkResult &r,
              const QVector<quint16> &words)
{
    for (int k = 0; k < count; ++k)
        sample.ch[at + k] = r.ok() ? Module::Reading::of(*regs[at + k], words.value(k)) : Module::Reading::none(r.message);
    return r.ok();
}

// A sample on standard output as text, CSV or a JSON line; station < 0 for
// a watch of one station, whose rows name none.
void printSample(Context &c, const QVector<const Register *> &regs, const QString &time, const Module::Sample &sample,
                 bool lost, int station)
{
    if (c.o.json) {
        QJsonObject doc{{QStringLiteral("time"), time}};
        if (station >= 0)
            doc.insert(QStringLiteral("station"), station);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            doc.insert(QLatin1String(regs[k]->name), r.answered ? fieldJson(*regs[k], r.word) : QJsonValue(QJsonValue::Null));
        }
        if (lost)
            doc.insert(QStringLiteral("lost"), true);
        c.out() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)) << '\n';
    } else if (c.o.csv) {
        // The trend's table: each value cell a number or empty, the reason
        // of an empty one in its own column.
        QByteArray row = time.toUtf8();
        if (station >= 0)
            row += ',' + QByteArray::number(station);
        for (const Module::Reading &r : sample.ch)
            row += ',' + (r.has ? Module::sampleCsvValue(r.value) : QByteArray());
        for (const Module::Reading &r : sample.ch)
            row += ',' + (r.has ? QByteArray()
                          : Module::sampleCsvText(lost      ? QStringLiteral("lost")
                                                  : r.fault ? QStringLiteral("sensor fault")
                                                            : r.why));
        c.out() << QString::fromUtf8(row) << '\n';
    } else {
        QString line = time;
        if (station >= 0)
            line += QStringLiteral("  station %1").arg(station, -3);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            const QString v = !r.answered ? QStringLiteral("-")
                              : r.fault   ? QStringLiteral("fault")
                                          : Module::decodeValue(*regs[k], r.word).text + QStringLiteral(" \u00B0C");
            line += QStringLiteral("  %1 %2").arg(QLatin1String(regs[k]->name), v.leftJustified(8));
        }
        if (lost)
            line += QStringLiteral("  lost");
        c.out() << line.trimmed() << '\n';
    }
    c.out().flush();
}

// A module whose tries all went unanswered (switched off, or its wire cut
// while the port stays): lost, and asked again with one try only after a
// wait that doubles from the interval (a second at the least) up to
// kMaxBackOffMs, so that its silence costs the watch none of its interval.
struct Silence {
    bool lost = false;
    qint64 waitMs = 0;  // the last wait; doubles while it stays silent
    qint64 askAtMs = 0; // not asked again before this while lost

    bool due(qint64 nowMs) const { return !lost || nowMs >= askAtMs; }
    // A lost module has had its retries.
    int retries(int usual) const { return lost ? 0 : usual; }
    // After a sample that asked it: 1 when the module has just been lost,
    // -1 when it has just answered again, else 0.
    int after(bool silent, qint64 nowMs, qint64 firstWaitMs)
    {
        if (silent) {
            const bool news = !lost;
            waitMs = lost ? qMin(kMaxBackOffMs, waitMs * 2) : firstWaitMs;
            askAtMs = nowMs + waitMs;
            lost = true;
            return news ? 1 : 0;
        }
        if (!lost)
            return 0;
        lost = false;
        waitMs = 0;
        return -1;
    }
};

// A watch that got answers ends well, and so does one stopped on request
// (Ctrl-C, a service manager's stop) before any came.
int watchEnd(Context &c, int answered)
{
    return answered > 0 || g_stop ? ExitOk : c.fail(ExitNoReply, QStringLiteral("watch: no sample got a reply"));
}

// The CSV header: the time, the station on a line, the channels and their
// reasons.
void printCsvHeader(Context &c, bool stations)
{
    QByteArray header = Module::sampleCsvHeader(Module::kSampleChannels, true);
    if (stations)
        header.insert(static_cast<int>(qstrlen(Module::kStampColumn)), ",station");
    // The line ends are the standard output's own (CR LF through the C
    // library's text mode on Windows); the byte order mark is the file's.
    // (As a character: the stream's reading of UTF-8 bytes would drop it.)
    if (Module::kSystemCsv.byteOrderMark)
        c.out() << QChar(QChar::ByteOrderMark);
    c.out() << header;
    c.out().flush();
}

} // namespace

int watchLine(Context &c, const QList<int> &stations, const QVector<const Register *> &regs, const MqttTarget &target,
              Bridge &bridge);

namespace {

// What is still queued for the broker at the end; the watch's exit, or
// ExitOutput when samples of a watch that got answers never reached it.
int finishWatch(Context &c, const MqttTarget &target, Bridge &bridge, int exit)
{
    if (!bridge.mqtt)
        return exit;
    // A stop asked for (Ctrl-C, the service manager) is no time to wait for
    // a broker that is away.
    const int undelivered = bridge.mqtt->finish(stopRequested() ? kMqttStopWaitMs : kMqttFinishWaitMs);
    bridge.report(c);
    if (undelivered > 0 && exit == ExitOk) {
        const QString lost =
            QStringLiteral("watch: the broker %1 did not acknowledge %2 samples").arg(target.brokerName()).arg(undelivered);
        // A stop asked for is a clean end, so that a stopped unit is not a
        // failed one; a watch that ran its count fails.
        if (!g_stop)
            return c.fail(ExitOutput, lost);
        c.warn(lost + QStringLiteral(": stopped, they are not delivered"));
    }
    return exit;
}

} // namespace

int cmdWatch(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("watch takes no fields: it reads ch1, ch2 and module_temp"));
    if (c.o.json && c.o.csv)
        return c.fail(ExitUsage, QStringLiteral("--json and --csv exclude each other"));
    MqttTarget target;
    if (const QString e = mqttTargetFromOptions(c.o, target); !e.isEmpty())
        return c.fail(ExitUsage, e);
    QList<int> stations;
    if (!c.o.stations.isEmpty()) {
        if (!parseNumberList(c.o.stations, kFirstStation, kLastStation, stations))
            return c.fail(ExitUsage, QStringLiteral("--stations %1: expected a list such as 1-8,12").arg(c.o.stations));
        // Every module on the line answers station 0: their answers collide.
        if (stations.contains(0))
            return c.fail(ExitUsage, QStringLiteral("--stations %1: station 0 reaches every module of a line, and their "
                                                    "answers collide: name each station").arg(c.o.stations));
    }
    if (const int e = setUpLine(c))
        return e;
    const bool line = !stations.isEmpty();
    if (!line)
        stations << c.line.station;
    const Register *ch1 = Module::findRegister(QStringLiteral("ch1"));
    const Register *ch2 = Module::findRegister(QStringLiteral("ch2"));
    const Register *mod = Module::findRegister(QStringLiteral("module_temp"));
    const QVector<const Register *> regs{ch1, ch2, mod};
    if (c.o.haRemove)
        return removeDiscovery(c, target, stations, line, regs);
    Bridge bridge;
    if (!c.o.mqttUrl.isEmpty()) {
        int exit = ExitOk;
        if (!startBridge(c, target, stations, line, regs, bridge, exit))
            return exit;
    }
    if (line)
        return finishWatch(c, target, bridge, watchLine(c, stations, regs, target, bridge));
    MqttPublisher *mqtt = bridge.mqtt.get();
    const bool print = !c.o.quiet;

    if (c.o.csv && print)
        printCsvHeader(c, false);
    QElapsedTimer clock;
    clock.start();
    const qint64 intervalMs = qMax<qint64>(1, qRound64(c.o.interval * 1000.0));
    int answered = 0;
    // Once the port has answered, its loss (a pulled adapter, a server that
    // restarts) leaves rows without values and the watch reconnects by
    // itself; a port that never opened is an error at once.
    bool lost = false;
    int quickDrops = 0;   // reconnects in a row dropped again within a second
    qint64 retryAtMs = 0; // no reconnect before this, once it flaps
    Silence silence;
    const qint64 firstSilentWaitMs = qMax<qint64>(1000, intervalMs);
    qint64 dueMs = 0;
    for (int n = 0; (c.o.count == 0 || n < c.o.count) && !g_stop; ++n) {
        if (n > 0) {
            dueMs = nextDue(dueMs, intervalMs, clock.elapsed());
            sleepUntil(dueMs, clock);
        }
        if (g_stop)
            break;
        // Each register on its own: one lost reply loses one cell.
        Module::Sample sample;
        sample.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
        const QString time = Module::localStamp(sample.msecsSinceEpoch);
        for (Module::Reading &r : sample.ch)
            r = Module::Reading::none(QStringLiteral("not read"));
        bool any = false;
        bool silent = true; // no read got an answer while the port stayed
        const bool tryNow = (!lost || clock.elapsed() >= retryAtMs) && silence.due(clock.elapsed());
        c.link->setRetries(silence.retries(c.line.retries));
        for (const auto &[first, count] : {std::pair<const Register *, int>{ch1, 2}, {mod, 1}}) {
            // A lost module that does not answer its first read is not
            // asked the next.
            if (!tryNow || (silence.lost && silent && first == mod))
                break;
            QVector<quint16> v;
            QElapsedTimer call;
            call.start();
            const LinkResult r = c.link->read(first->address, count, v);
            // A stop during a connect or a try ends the watch, not in error.
            if (g_stop)
                break;
            if (r.exit == ExitPort) {
                if (answered == 0 && !lost)
                    return c.fail(r.exit, QStringLiteral("watch: %1").arg(r.message));
                // A fresh link opens the port again at the next sample.
                c.link = c.env.makeLink(c.line);
                if (!lost) {
                    c.warn(QStringLiteral("%1: watch: %2; trying again every sample").arg(time, r.message));
                    lost = true;
                    quickDrops = 0;
                } else if (r.dropped && call.elapsed() < kQuickDropMs) {
                    // Taken and dropped at once: a server with no device
                    // behind it. Try less often rather than flap.
                    if (++quickDrops == kQuickDropsToBackOff)
                        c.warn(QStringLiteral("%1: watch: the port takes the connection and drops it at once (%2): trying "
                                              "again less often")
                                   .arg(time, r.message));
                    if (quickDrops >= kQuickDropsToBackOff)
                        retryAtMs = clock.elapsed() + qMin<qint64>(kMaxBackOffMs, intervalMs << qMin(quickDrops - 2, 6));
                } else {
                    quickDrops = 0;
                }
                break;
            }
            if (lost) {
                c.warn(QStringLiteral("%1: watch: the port is back").arg(time));
                lost = false;
                quickDrops = 0;
                retryAtMs = 0;
            }
            const int at = first == ch1 ? Module::Ch1 : Module::ModuleTemperature;
            if (!r.ok() && (r.exit != ExitNoReply || !silence.lost))
                c.warn(QStringLiteral("%1: reading %2: %3").arg(time, QLatin1String(first->name), r.message));
            silent = silent && r.exit == ExitNoReply;
            any = takeRead(sample, regs, at, count, r, v) || any;
        }
        // A sample cut short by a stop is no sample.
        if (g_stop)
            break;
        if (any)
            ++answered;
        const int change = tryNow && !lost ? silence.after(silent, clock.elapsed(), firstSilentWaitMs) : 0;
        if (change > 0)
            c.warn(QStringLiteral("%1: watch: the module does not answer; asking it again after a growing wait (up to %2 s)")
                       .arg(time)
                       .arg(kMaxBackOffMs / 1000));
        else if (change < 0)
            c.warn(QStringLiteral("%1: watch: the module answers again").arg(time));
        // A module that does not answer is lost as a lost port is: its wire
        // may be cut while the adapter stays.
        const bool gone = lost || silence.lost;
        if (mqtt) {
            mqtt->setLost(0, gone);
            mqtt->publishState(0, mqttStatePayload(time, sample, ch1->unit, gone));
            if (any)
                bridge.learnId(c, target, 0, regs);
            bridge.report(c);
        }
        if (print)
            printSample(c, regs, time, sample, gone, -1);
    }
    return finishWatch(c, target, bridge, watchEnd(c, answered));
}

// A line of modules through one port: each station sampled in turn, one
// request on the line at a time, a round per interval. A station whose tries
// all fail is lost and asked again only after a wait that doubles up to
// kMaxBackOffMs, so that it costs the others nothing; its rows keep coming,
// empty and lost, without a request.
int watchLine(Context &c, const QList<int> &stations, const QVector<const Register *> &regs, const MqttTarget &target,
              Bridge &bridge)
{
    const Register *ch1 = regs[Module::Ch1], *mod = regs[Module::ModuleTemperature];
    struct Station {
        int address = 0;
        Silence silence;
    };
    QVector<Station> line;
    for (const int s : stations)
        line << Station{s, {}};
    const qint64 intervalMs = qRound64(c.o.interval * 1000.0);
    // A silent station is first asked again after an interval, at least a second.
    const qint64 firstWaitMs = qMax<qint64>(1000, intervalMs);
    const bool print = !c.o.quiet;
    if (c.o.csv && print)
        printCsvHeader(c, true);
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    bool portLost = false;
    qint64 dueMs = 0;
    for (int round = 0; (c.o.count == 0 || round < c.o.count) && !g_stop; ++round) {
        if (round > 0 && intervalMs > 0) {
            dueMs = nextDue(dueMs, intervalMs, clock.elapsed());
            sleepUntil(dueMs, clock);
        }
        for (int index = 0; index < line.size(); ++index) {
            Station &st = line[index];
            if (g_stop)
                break;
            Module::Sample sample;
            sample.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
            const QString time = Module::localStamp(sample.msecsSinceEpoch);
            for (Module::Reading &r : sample.ch)
                r = Module::Reading::none(st.silence.lost ? QStringLiteral("lost") : QStringLiteral("not read"));
            bool any = false;
            const bool ask = st.silence.due(clock.elapsed());
            bool silent = ask;    // every try of every read went unanswered
            bool portFailed = false;
            if (ask && portLost) {
                // A fresh link opens the port again.
                c.link = c.env.makeLink(c.line);
            }
            c.link->setRetries(st.silence.retries(c.line.retries));
            for (const auto &[first, count] : {std::pair<const Register *, int>{ch1, 2}, {mod, 1}}) {
                // One read that none of its tries got an answer to is
                // enough to know: the next is not asked.
                if (!ask || (silent && first == mod))
                    break;
                c.link->setStation(st.address);
                QVector<quint16> v;
                const LinkResult r = c.link->read(first->address, count, v);
                if (g_stop)
                    break;
                if (r.exit == ExitPort) {
                    if (answered == 0 && !portLost)
                        return c.fail(r.exit, QStringLiteral("watch: %1").arg(r.message));
                    if (!portLost)
                        c.warn(QStringLiteral("%1: watch: %2; trying again every sample").arg(time, r.message));
                    portLost = portFailed = true;
                    silent = false;
                    break;
                }
                if (portLost) {
                    c.warn(QStringLiteral("%1: watch: the port is back").arg(time));
                    portLost = false;
                }
                if (r.exit != ExitNoReply)
                    silent = false;
                const int at = first == ch1 ? Module::Ch1 : Module::ModuleTemperature;
                if (!r.ok() && (r.exit != ExitNoReply || !st.silence.lost))
                    c.warn(QStringLiteral("%1: station %2: reading %3: %4").arg(time).arg(st.address).arg(QLatin1String(first->name), r.message));
                any = takeRead(sample, regs, at, count, r, v) || any;
            }
            if (g_stop)
                break;
            const int change = ask && !portFailed ? st.silence.after(silent, clock.elapsed(), firstWaitMs) : 0;
            if (change > 0)
                c.warn(QStringLiteral("%1: watch: station %2 is lost; asking it again after a growing wait (up to %3 s)")
                           .arg(time)
                           .arg(st.address)
                           .arg(kMaxBackOffMs / 1000));
            else if (change < 0)
                c.warn(QStringLiteral("%1: watch: station %2 answers again").arg(time).arg(st.address));
            if (any)
                ++answered;
            const bool gone = st.silence.lost || portFailed || (portLost && !ask);
            if (bridge.mqtt) {
                bridge.mqtt->setLost(index, gone);
                bridge.mqtt->publishState(index, mqttStatePayload(time, sample, ch1->unit, gone));
                if (any) {
                    c.link->setStation(st.address);
                    bridge.learnId(c, target, index, regs);
                }
                bridge.report(c);
            }
            if (print)
                printSample(c, regs, time, sample, gone, st.address);
        }
    }
    return watchEnd(c, answered);
}

void requestStop()
{
    g_stop = 1;
}

bool stopRequested()
{
    return g_stop != 0;
}

} // namespace Cli
