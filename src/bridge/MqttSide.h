#pragma once
// The watch's side of the broker: the publisher, the modules' names and
// what their discovery configs know of them; a user of the sampler's rows.

#include "MqttPublisher.h"
#include "Setup.h"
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
    void row(Setup &c, const Row &row, const QString &randomId, bool idNews);
    void report(Setup &c);
};

// The broker of the watch over the modules named (in the order of its
// stations), connected or queueing for one not
// reached yet; false, with exit, when the watch must end.
bool startBridge(Setup &c, const Cli::MqttTarget &target, const QStringList &names, bool line,
                 const QVector<const Module::Register *> &regs, MqttSide &bridge, int &exit);
// --ha-remove: the modules' discovery configs taken off the broker.
int removeDiscovery(Setup &c, const Cli::MqttTarget &target, const QStringList &names, bool line,
                    const QVector<const Module::Register *> &regs);
// What is still queued for the broker at the end; the watch's exit.
int finishWatch(Setup &c, MqttSide &bridge, int exit);

} // namespace Bridge
