#include "MqttTarget.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace Cli {

namespace {

// Home Assistant's own prefix for discovery.
const QString kDiscoveryPrefix = QStringLiteral("homeassistant");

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
    return QStringLiteral("%1:%2").arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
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

QString checkMqttClientId(const QString &id)
{
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    if (id.isEmpty() || id.size() > kMqttClientIdMax || !allowed.match(id).hasMatch())
        return QStringLiteral("expected 1 to %1 letters, digits, '-' or '_'").arg(kMqttClientIdMax);
    return QString();
}

QString readMqttCredentials(const QString &file, MqttTarget &t)
{
    if (file.isEmpty()) {
        t.user = qEnvironmentVariable(kMqttUserVariable);
        t.password = qgetenv(kMqttPasswordVariable);
        if (t.user.isEmpty() && !t.password.isEmpty())
            return QStringLiteral("%1 is set but %2 is not").arg(QLatin1String(kMqttPasswordVariable),
                                                                 QLatin1String(kMqttUserVariable));
        return QString();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("credentials file %1: %2").arg(file, f.errorString());
    constexpr qint64 kMaxBytes = 4096; // a user name and a password, not a log
    const QByteArray content = f.read(kMaxBytes + 1);
    if (content.size() > kMaxBytes)
        return QStringLiteral("credentials file %1: more than a user name and a password").arg(file);
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    t.user = QString::fromUtf8(lines.value(0));
    t.password = lines.value(1);
    if (t.user.isEmpty())
        return QStringLiteral("credentials file %1: the first line, the user name, is empty").arg(file);
    return QString();
}

QString mqttModuleName(bool haveId, quint16 randomId, const QString &port, int station)
{
    if (haveId)
        return QString::number(randomId);
    return topicLevel(QStringLiteral("%1_%2").arg(port).arg(station));
}

MqttTopics mqttTopics(const MqttTarget &t, const QString &module)
{
    const QString base = t.prefix + QLatin1Char('/') + module + QLatin1Char('/');
    return {base + QStringLiteral("state"), base + QStringLiteral("status"), base + QStringLiteral("dropped")};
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

QVector<MqttMessage> haDiscoveryConfigs(const MqttTarget &t, const QString &module, const QStringList &readings,
                                        const char *unit, const QString &version)
{
    const MqttTopics topics = mqttTopics(t, module);
    const QString node = QStringLiteral("vk83_") + topicLevel(module);
    const QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{node}},
                             {QStringLiteral("name"), QStringLiteral("VK83 %1").arg(module)},
                             {QStringLiteral("model"), QStringLiteral("VK83")},
                             {QStringLiteral("manufacturer"), QStringLiteral("Halvoren")},
                             {QStringLiteral("sw_version"), QStringLiteral("vk83ctl %1").arg(version)}};
    QVector<MqttMessage> out;
    for (const QString &reading : readings) {
        // "lost" is neither payload: the template folds it into offline.
        const QJsonObject config{
            {QStringLiteral("name"), reading == QLatin1String("module_temp") ? QStringLiteral("Module temperature")
                                                                              : reading.toUpper()},
            {QStringLiteral("unique_id"), node + QLatin1Char('_') + reading},
            {QStringLiteral("object_id"), node + QLatin1Char('_') + reading},
            {QStringLiteral("state_topic"), topics.state},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(reading)},
            {QStringLiteral("unit_of_measurement"), QString::fromUtf8(unit)},
            {QStringLiteral("device_class"), QStringLiteral("temperature")},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("availability_topic"), topics.status},
            {QStringLiteral("availability_template"),
             QStringLiteral("{{ 'online' if value == 'online' else 'offline' }}")},
            {QStringLiteral("payload_available"), QLatin1String(kMqttOnline)},
            {QStringLiteral("payload_not_available"), QLatin1String(kMqttOffline)},
            {QStringLiteral("device"), device},
        };
        out << MqttMessage{QStringLiteral("%1/sensor/%2/%3/config").arg(kDiscoveryPrefix, node, reading),
                           QJsonDocument(config).toJson(QJsonDocument::Compact)};
    }
    return out;
}

} // namespace Cli
