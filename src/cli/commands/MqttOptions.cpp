#include "MqttOptions.h"

#include "MqttCredentials.h"

#include <QFileInfo>

namespace Cli {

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

QString watchedModuleNames(const Context &c, const QList<int> &stations, QStringList &names)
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

} // namespace Cli
