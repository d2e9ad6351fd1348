#pragma once
// The watch's side of the broker: the publisher, the modules' names and
// what their discovery configs know of them; a user of the sampler's rows.

#include "Context.h"
#include "MqttPublisher.h"
#include "RegisterTable.h"
#include "Sampler.h"

namespace Bridge {

struct MqttSide {
    std::unique_ptr<Cli::MqttPublisher> mqtt;
    Cli::MqttTarget target;
    QVector<Cli::HaModule> modules;
    QVector<bool> known; // the module has answered in this run
    QVector<const Module::Register *> regs;

    // The discovery configs of module i, with what is known of it now.
    void announce(int i);
    // A row published, the module's status with it: online only once it
    // has answered in this run; its own number, once known, in its configs.
    void row(Cli::Context &c, const Row &row, const QString &randomId, bool idNews);
    void report(Cli::Context &c);
};

// The broker from the options: an error text when they cannot be used;
// nothing has been sent to the module yet.
QString mqttTargetFromOptions(const Cli::Options &o, Cli::MqttTarget &t);
// The broker of the watch over stations, connected or queueing for one not
// reached yet; false, with exit, when the watch must end.
bool startBridge(Cli::Context &c, const Cli::MqttTarget &target, const QList<int> &stations, bool line,
                 const QVector<const Module::Register *> &regs, MqttSide &bridge, int &exit);
// --ha-remove: the modules' discovery configs taken off the broker.
int removeDiscovery(Cli::Context &c, const Cli::MqttTarget &target, const QList<int> &stations, bool line,
                    const QVector<const Module::Register *> &regs);
// What is still queued for the broker at the end; the watch's exit.
int finishWatch(Cli::Context &c, MqttSide &bridge, int exit);

} // namespace Bridge
