#pragma once
// watch's samples to an MQTT broker (libmosquitto, in the module
// vk83ctl-mqtt). Samples go out in the order taken, QoS 1, each kept until
// the broker has acknowledged it; while the broker is away they wait in a
// bounded queue (the oldest go first when it is full, and their count is
// published and reported). The client reconnects by itself for as long as
// the watch runs. Read-only towards the module: nothing that arrives from the
// broker reaches it (the client subscribes to nothing).

#include "MqttTarget.h"

#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace Cli {

// Something the user should hear of, and when it happened (UTC instant):
// the watch prints it later, between samples.
struct MqttEvent {
    qint64 msecsSinceEpoch = 0;
    QString text;
};

class MqttPublisher {
public:
    virtual ~MqttPublisher() = default;

    // Connects and waits up to waitMs for the broker's answer, or until
    // stopped() says the watch ends. ExitOk, or ExitPort with the broker's
    // reason when it refuses the login. A broker not reached yet is no
    // error: why says so, and samples queue.
    virtual int start(int waitMs, bool (*stopped)(), QString &why) = 0;
    // A sample's payload for the module at index in the layout, queued
    // behind those before it (one queue for all, in the order taken).
    virtual void publishState(int module, const QByteArray &payload) = 0;
    // A module's retained status: lost while it does not answer or its port
    // or server is gone, online again once it answers.
    virtual void setLost(int module, bool lost) = 0;
    // A retained message that the broker keeps (discovery configs): sent now
    // when connected and again after each reconnect; a later one for the
    // same topic replaces it.
    virtual void setRetained(const MqttMessage &message) = 0;
    // What happened since the last call that the user should hear of
    // (connection lost, back, refused, samples dropped), one line each.
    virtual QVector<MqttEvent> takeEvents() = 0;
    // Waits up to waitMs for the queue to empty, publishes every status
    // offline and disconnects. Returns the samples the broker never
    // acknowledged.
    virtual int finish(int waitMs) = 0;
};

// The module's entry point: a publisher for target with its layout.
// Creates nothing and returns nullptr with why when the target cannot be
// used by this build (TLS on a build without it).
using MakeMqttPublisher = MqttPublisher *(*)(const MqttTarget &target, const MqttLayout &layout, QString &why);

// The publisher from the module vk83ctl-mqtt; nullptr with why when the
// module does not load or the target cannot be used.
std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttTarget &target, const MqttLayout &layout, QString &why);
// How watch gets its publisher: makeMqttPublisher in the program, a fake in
// tests.
using MqttFactory = std::function<std::unique_ptr<MqttPublisher>(const MqttTarget &, const MqttLayout &, QString &why)>;

} // namespace Cli
