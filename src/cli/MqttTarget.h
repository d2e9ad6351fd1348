#pragma once
// Where watch publishes and what: the broker and topic prefix from an
// mqtt:// URL, the credentials from a file or the environment (never the
// command line, which every user of the machine can read), the module's name
// in the topics, and the messages. Nothing here talks to a broker: the
// client is in the module vk83ctl-mqtt (MqttPublisher), loaded for --mqtt
// only.

#include "SampleRecord.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Cli {

constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;
constexpr int kDefaultMqttQueue = 86400; // a day of samples at 1 s
// The environment variables the credentials come from without a file.
inline constexpr const char *kMqttUserVariable = "VK83_MQTT_USERNAME";
inline constexpr const char *kMqttPasswordVariable = "VK83_MQTT_PASSWORD";

struct MqttTarget {
    bool tls = false;
    QString host;
    int port = kMqttPort;
    QString prefix = QStringLiteral("vk83");
    QString caFile, certFile, keyFile;
    // Empty: the library makes one and each connection is a fresh session;
    // set: the broker keeps the session across reconnects and restarts.
    QString clientId;
    QString user;
    QByteArray password; // never printed
    bool haDiscovery = false;
    int queueLimit = kDefaultMqttQueue;

    // "host:port", as messages name the broker.
    QString brokerName() const;
};

// mqtt://HOST[:PORT][/PREFIX] or mqtts://…; IPv6 hosts in brackets. An
// error text when the URL cannot be used (user information in it included:
// the credentials have their own place).
QString parseMqttUrl(const QString &url, MqttTarget &t);

// What is wrong with a client id (--mqtt-client-id), or empty: 1 to
// kMqttClientIdMax letters, digits, '-' or '_', the length every MQTT 3.1.1
// broker takes, in characters no broker or topic of ours reads otherwise.
constexpr int kMqttClientIdMax = 23;
QString checkMqttClientId(const QString &id);

// From file (first line the user name, second the password) or, without a
// file, from the environment; neither: no credentials. An error text when
// the file cannot be read or holds no user name.
QString readMqttCredentials(const QString &file, MqttTarget &t);

// The module's name in its topics: its random_id as scan shows it, or,
// for a module that did not give it, the port and station ("COM3_1"), made
// safe for a topic level.
QString mqttModuleName(bool haveId, quint16 randomId, const QString &port, int station);

struct MqttTopics {
    QString state, status, dropped;
};
MqttTopics mqttTopics(const MqttTarget &t, const QString &module);

// A sample's state message: each channel's value (null without one) and
// whether the module answered with the sensor fault mark.
QByteArray mqttStatePayload(const QString &time, const Module::Sample &sample, const char *unit, bool lost);

// Home Assistant's discovery configs: one sensor per reading, under the
// device of the module, available while its status is online.
struct MqttMessage {
    QString topic;
    QByteArray payload;
};
QVector<MqttMessage> haDiscoveryConfigs(const MqttTarget &t, const QString &module, const QStringList &readings,
                                        const char *unit, const QString &version);

// The status payloads.
inline constexpr const char *kMqttOnline = "online";
inline constexpr const char *kMqttOffline = "offline";
inline constexpr const char *kMqttLost = "lost";

} // namespace Cli
