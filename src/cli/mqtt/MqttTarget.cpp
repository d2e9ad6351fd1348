#include "MqttTarget.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace Cli {

namespace {

// A topic level of ours: letters, digits, '_' and '-' only, so that no
// wildcard or separator hides in a module's name.
QString topicLevel(const QString &text)
{
    QString out = text;
    out.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("_"));
    return out;
}

} // namespace

QString MqttTarget::brokerName() const
{
    return QStringLiteral("%1:%2")
        .arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
        .arg(port);
}

QString parseMqttUrl(const QString &text, MqttTarget &t)
{
    // An address without its scheme (127.0.0.1:1883 is no URL at all).
    if (!text.contains(QLatin1String("://")))
        return QStringLiteral("expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...: did you mean mqtt://%1?").arg(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("not a URL: %1").arg(url.errorString());
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        return QStringLiteral("expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("credentials do not go in the URL, where every user of the machine can read them: use "
                              "--mqtt-credentials FILE or %1 and %2")
            .arg(QLatin1String(kMqttUserVariable), QLatin1String(kMqttPasswordVariable));
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("a broker URL has no query or fragment");
    if (url.host().isEmpty())
        return QStringLiteral("no broker host");
    t.tls = scheme == QLatin1String("mqtts");
    t.host = url.host();
    t.port = url.port(t.tls ? kMqttTlsPort : kMqttPort);
    if (t.port < 1)
        return QStringLiteral("port %1 is not a number from 1 to 65535").arg(t.port);
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.isEmpty()) {
        if (path.contains(QLatin1Char('+')) || path.contains(QLatin1Char('#')) || path.contains(QLatin1String("//")))
            return QStringLiteral("the topic prefix %1 holds a wildcard or an empty level").arg(path);
        t.prefix = path;
    }
    return QString();
}

QString checkPemFile(const QString &file, bool key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(file, f.errorString());
    constexpr qint64 kMaxBytes = 1 << 20; // a bundle of every public CA is a quarter of this
    const QByteArray text = f.read(kMaxBytes);
    const bool pem = key ? QRegularExpression(QStringLiteral("-----BEGIN [A-Z ]*PRIVATE KEY-----"))
                               .match(QString::fromLatin1(text))
                               .hasMatch()
                         : text.contains("-----BEGIN CERTIFICATE-----");
    if (!pem)
        return QStringLiteral("%1: not a PEM %2 (-----BEGIN %3-----)")
            .arg(file, key ? QStringLiteral("private key") : QStringLiteral("certificate file"),
                 key ? QStringLiteral("PRIVATE KEY") : QStringLiteral("CERTIFICATE"));
    return QString();
}

QString checkMqttClientId(const QString &id)
{
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    if (id.isEmpty() || id.size() > kMqttClientIdMax || !allowed.match(id).hasMatch())
        return QStringLiteral("expected 1 to %1 letters, digits, '-' or '_'").arg(kMqttClientIdMax);
    return QString();
}

QString mqttPortLevel(const QString &port)
{
    QString level = topicLevel(port);
    while (level.startsWith(QLatin1Char('_')))
        level.remove(0, 1);
    while (level.endsWith(QLatin1Char('_')))
        level.chop(1);
    return level;
}

QString mqttDiscoveryId(const QString &path)
{
    constexpr char kHex[] = "0123456789abcdef";
    QString id;
    const QStringList levels = path.split(QLatin1Char('/'));
    for (int l = 0; l < levels.size(); ++l) {
        if (l > 0)
            id += QLatin1Char('_');
        const QByteArray level = levels[l].toUtf8();
        for (qsizetype i = 0; i < level.size(); ++i) {
            const char ch = level[i];
            const bool inner = i > 0 && i + 1 < level.size();
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
                id += QLatin1Char(ch);
            else if (ch == '_' && inner)
                id += QStringLiteral("__");
            else if (ch == '-')
                id += QStringLiteral("--");
            else {
                const char escape[] = {'-', kHex[uchar(ch) >> 4], kHex[uchar(ch) & 0xF]};
                id += QLatin1String(escape, sizeof escape);
            }
        }
    }
    return id;
}

QString mqttModuleName(const QString &port, int station)
{
    return QStringLiteral("%1_%2").arg(mqttPortLevel(port)).arg(station);
}

QString checkMqttModuleName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("a module's name is empty");
    if (topicLevel(name) != name)
        return QStringLiteral("%1: a module's name is one topic level of letters, digits, '_' and '-'").arg(name);
    // Home Assistant's ids and the bridge's topics are built from names.
    if (name == QLatin1String("bridge"))
        return QStringLiteral("bridge: the name of the line's own topics");
    return QString();
}

QString parseMqttModuleNames(const QString &text, QMap<int, QString> &names)
{
    names.clear();
    for (const QString &part : text.split(QLatin1Char(','))) {
        const int eq = part.indexOf(QLatin1Char('='));
        bool ok = false;
        const int station = part.left(eq).trimmed().toInt(&ok);
        if (eq < 0 || !ok || station < 1 || station > 247)
            return QStringLiteral("%1: expected STATION=NAME, e.g. 1=kiln").arg(part);
        const QString name = part.mid(eq + 1).trimmed();
        if (const QString e = checkMqttModuleName(name); !e.isEmpty())
            return e;
        if (names.contains(station))
            return QStringLiteral("station %1 is named twice").arg(station);
        if (names.key(name, -1) >= 0)
            return QStringLiteral("%1 names two stations").arg(name);
        names.insert(station, name);
    }
    return QString();
}

MqttTopics mqttTopics(const MqttTarget &t, const QString &module)
{
    const QString base = t.prefix + QLatin1Char('/') + module + QLatin1Char('/');
    return {base + QStringLiteral("state"), base + QStringLiteral("status"), base + QStringLiteral("dropped")};
}

QString mqttBridgeStatusTopic(const MqttTarget &t, const QString &port)
{
    return QStringLiteral("%1/bridge/%2/status").arg(t.prefix, mqttPortLevel(port));
}

QByteArray mqttStatePayload(const QString &time, const Module::Sample &sample, const char *unit, bool lost)
{
    QJsonObject doc{{QStringLiteral("time"), time}};
    for (int k = 0; k < Module::kSampleChannels; ++k) {
        const Module::Reading &r = sample.ch[k];
        const QString name = QLatin1String(Module::sampleColumn(k));
        doc.insert(name, r.has ? QJsonValue(r.value) : QJsonValue(QJsonValue::Null));
        doc.insert(name + QStringLiteral("_fault"), r.fault);
    }
    doc.insert(QStringLiteral("unit"), QString::fromUtf8(unit));
    if (lost)
        doc.insert(QStringLiteral("lost"), true);
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

namespace {

// Discovery's ids: the topics' whole path in them, one to one, so that two
// plants on one broker keep apart whatever their prefixes; Home Assistant's
// entity ids take lower case, digits and '_' only.
QString haNode(const MqttTarget &t, const QString &path)
{
    return QStringLiteral("vk83_") + mqttDiscoveryId(t.prefix + QLatin1Char('/') + path);
}
// Home Assistant subscribes to what the configs name at this QoS: 1, as the
// samples are published, so that none is lost between broker and it.
constexpr int kHaQos = 1;
QString entityId(const QString &domain, const QString &node, const QString &what)
{
    QString id = (node + QLatin1Char('_') + what).toLower();
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    return domain + QLatin1Char('.') + id;
}
QJsonObject origin(const QString &version)
{
    return {{QStringLiteral("name"), QStringLiteral("vk83ctl")},
            {QStringLiteral("sw_version"), version},
            {QStringLiteral("support_url"), QStringLiteral(VK83_HOMEPAGE)}};
}

} // namespace

QVector<MqttMessage> haDiscoveryConfigs(const MqttTarget &t, const HaModule &m, const QStringList &readings,
                                        const char *unit, const QString &version)
{
    const MqttTopics topics = mqttTopics(t, m.name);
    const QString node = haNode(t, m.name);
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{node}},
                       {QStringLiteral("name"), QStringLiteral("VK83 %1").arg(m.name)},
                       {QStringLiteral("model"), QStringLiteral("VK83")},
                       {QStringLiteral("manufacturer"), QStringLiteral("Halvoren")}};
    if (!m.randomId.isEmpty())
        device.insert(QStringLiteral("serial_number"), m.randomId);
    // "lost" is neither payload: the template folds it into offline.
    const QJsonObject moduleAvailability{{QStringLiteral("topic"), topics.status},
                                         {QStringLiteral("value_template"),
                                          QStringLiteral("{{ 'online' if value == 'online' else 'offline' }}")},
                                         {QStringLiteral("payload_available"), QLatin1String(kMqttOnline)},
                                         {QStringLiteral("payload_not_available"), QLatin1String(kMqttOffline)}};
    QJsonArray availability{moduleAvailability};
    if (!m.port.isEmpty()) {
        device.insert(QStringLiteral("via_device"), haNode(t, QStringLiteral("bridge/") + mqttPortLevel(m.port)));
        availability.prepend(QJsonObject{{QStringLiteral("topic"), mqttBridgeStatusTopic(t, m.port)},
                                         {QStringLiteral("payload_available"), QLatin1String(kMqttOnline)},
                                         {QStringLiteral("payload_not_available"), QLatin1String(kMqttOffline)}});
    }
    QVector<MqttMessage> out;
    for (const QString &reading : readings) {
        const QString title =
            reading == QLatin1String("module_temp") ? QStringLiteral("Module temperature") : reading.toUpper();
        QJsonObject sensor{
            {QStringLiteral("name"), title},
            {QStringLiteral("unique_id"), node + QLatin1Char('_') + reading},
            {QStringLiteral("default_entity_id"), entityId(QStringLiteral("sensor"), node, reading)},
            {QStringLiteral("state_topic"), topics.state},
            {QStringLiteral("qos"), kHaQos},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(reading)},
            {QStringLiteral("unit_of_measurement"), QString::fromUtf8(unit)},
            {QStringLiteral("device_class"), QStringLiteral("temperature")},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin(version)},
        };
        out << MqttMessage{QStringLiteral("%1/sensor/%2/%3/config").arg(t.haPrefix, node, reading),
                           QJsonDocument(sensor).toJson(QJsonDocument::Compact)};
        // The module's fault mark, so that a failed sensor is a problem and
        // not an unknown value.
        const QString fault = reading + QStringLiteral("_fault");
        QJsonObject problem{
            {QStringLiteral("name"), title + QStringLiteral(" sensor fault")},
            {QStringLiteral("unique_id"), node + QLatin1Char('_') + fault},
            {QStringLiteral("default_entity_id"), entityId(QStringLiteral("binary_sensor"), node, fault)},
            {QStringLiteral("state_topic"), topics.state},
            {QStringLiteral("qos"), kHaQos},
            {QStringLiteral("value_template"), QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}").arg(fault)},
            {QStringLiteral("device_class"), QStringLiteral("problem")},
            {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin(version)},
        };
        out << MqttMessage{QStringLiteral("%1/binary_sensor/%2/%3/config").arg(t.haPrefix, node, fault),
                           QJsonDocument(problem).toJson(QJsonDocument::Compact)};
    }
    return out;
}

QVector<MqttMessage> haBridgeConfigs(const MqttTarget &t, const QString &port, const QString &version)
{
    const QString level = mqttPortLevel(port);
    const QString node = haNode(t, QStringLiteral("bridge/") + level);
    const QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{node}},
                             {QStringLiteral("name"), QStringLiteral("VK83 line %1").arg(level)},
                             {QStringLiteral("model"), QStringLiteral("vk83ctl watch")},
                             {QStringLiteral("sw_version"), version}};
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Bridge")},
        {QStringLiteral("unique_id"), node + QStringLiteral("_status")},
        {QStringLiteral("default_entity_id"),
         entityId(QStringLiteral("binary_sensor"), node, QStringLiteral("status"))},
        {QStringLiteral("state_topic"), mqttBridgeStatusTopic(t, port)},
        {QStringLiteral("qos"), kHaQos},
        {QStringLiteral("payload_on"), QLatin1String(kMqttOnline)},
        {QStringLiteral("payload_off"), QLatin1String(kMqttOffline)},
        {QStringLiteral("device_class"), QStringLiteral("connectivity")},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        {QStringLiteral("device"), device},
        {QStringLiteral("origin"), origin(version)},
    };
    return {MqttMessage{QStringLiteral("%1/binary_sensor/%2/status/config").arg(t.haPrefix, node),
                        QJsonDocument(config).toJson(QJsonDocument::Compact)}};
}

} // namespace Cli
