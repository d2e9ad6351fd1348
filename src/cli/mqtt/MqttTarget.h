#pragma once
// Where watch publishes and what: the broker and topic prefix from an
// mqtt:// URL, the credentials from a file or the environment (never the
// command line, which every user of the machine can read), the module's name
// in the topics, and the messages. Nothing here talks to a broker: the
// client is in the module vk83ctl-mqtt (MqttPublisher), loaded for --mqtt
// only.

#include "SampleRecord.h"

#include <QByteArray>
#include <QMap>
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
    QString haPrefix = QStringLiteral("homeassistant");
    int queueLimit = kDefaultMqttQueue;

    // "host:port", as messages name the broker.
    QString brokerName() const;
};

// mqtt://HOST[:PORT][/PREFIX] or mqtts://…; IPv6 hosts in brackets. An
// error text when the URL cannot be used (user information in it included:
// the credentials have their own place).
QString parseMqttUrl(const QString &url, MqttTarget &t);

// An error text when file is not PEM (certificates, or a private key for
// key): the TLS library would take it at start and fail at each connect.
QString checkPemFile(const QString &file, bool key);
// What is wrong with a client id (--mqtt-client-id), or empty: 1 to
// kMqttClientIdMax letters, digits, '-' or '_', the length every MQTT 3.1.1
// broker takes, in characters no broker or topic of ours reads otherwise.
constexpr int kMqttClientIdMax = 23;
QString checkMqttClientId(const QString &id);

// The port as one topic level, letters, digits, '_' and '-' only:
// "COM3", "dev_ttyUSB0", "tcp_10_0_0_5_4001".
QString mqttPortLevel(const QString &port);

// A topic path ("plant/line3/kiln") as an id of the letters, digits, '_'
// and '-' that discovery ids take, one to one: letters and digits as they
// are, each '/' as "_", a '_' inside a level as "__", '-' as "--", and any
// other byte (a '_' that begins or ends a level too) as '-' and two hex
// digits. So "plant/line3/kiln" is "plant_line3_kiln", "plant_line3/kiln"
// "plant__line3_kiln", "plant.line3/kiln" "plant-2eline3_kiln": prefixes
// that differ only in '/', '_' or '.' never share an id. The path has no
// empty level (a topic prefix has none).
QString mqttDiscoveryId(const QString &path);

// A module's name in its topics when none is given: its port and station
// ("COM3_1"), the same for as long as the options are, whether or not the
// module answers.
QString mqttModuleName(const QString &port, int station);

// An error text when name cannot name a module in its topics (it must be one
// level of letters, digits, '_' and '-').
QString checkMqttModuleName(const QString &name);

// --names 1=kiln,2=dryer: each station's name; an error text when a part is
// not STATION=NAME, a station comes twice or a name is used twice.
QString parseMqttModuleNames(const QString &text, QMap<int, QString> &names);

struct MqttTopics {
    QString state, status, dropped;
};
MqttTopics mqttTopics(const MqttTarget &t, const QString &module);

// A line's connection has one last will for all its modules: the bridge's
// own status, PREFIX/bridge/PORT/status.
QString mqttBridgeStatusTopic(const MqttTarget &t, const QString &port);

// What one connection carries: each module's topics and the topic of the
// connection's last will (a single module's own status, or the bridge's on
// a line).
struct MqttLayout {
    QVector<MqttTopics> modules;
    QString willTopic;
    // A line: the will is the bridge's, and each module's status is its own.
    bool bridge() const { return modules.size() != 1 || willTopic != modules.first().status; }
};

// A sample's state message: each channel's value (null without one) and
// whether the module answered with the sensor fault mark.
QByteArray mqttStatePayload(const QString &time, const Module::Sample &sample, const char *unit, bool lost);

struct MqttMessage {
    QString topic;
    QByteArray payload;
};

// Home Assistant's discovery configs of one module: a sensor per reading and
// a problem sensor for its fault mark, under the module's device, available
// while its status is online (and, on a line, the bridge's too, through
// which the device is reached). randomId: the module's own number for its
// device information, empty while it is not known.
struct HaModule {
    QString name;
    QString randomId;
    QString port;   // on a line: the bridge's port; empty for a single module
};
QVector<MqttMessage> haDiscoveryConfigs(const MqttTarget &t, const HaModule &module, const QStringList &readings,
                                        const char *unit, const QString &version);
// The bridge of a line as a device of its own, with its connectivity.
QVector<MqttMessage> haBridgeConfigs(const MqttTarget &t, const QString &port, const QString &version);

// The status payloads.
inline constexpr const char *kMqttOnline = "online";
inline constexpr const char *kMqttOffline = "offline";
inline constexpr const char *kMqttLost = "lost";

} // namespace Cli
