#pragma once
// vk83ctl's commands over a Link: what each one reads, checks, writes and
// prints. The program's main only wires these to libmodbus and the terminal.

#include "CliOptions.h"
#include "Link.h"
#include "MqttPublisher.h"

#include <QTextStream>
#include <functional>
#include <memory>

namespace Cli {

struct Env {
    LinkFactory makeLink;
    // watch --mqtt's publisher (makeMqttPublisher in the program).
    MqttFactory makeMqtt;
    QTextStream *out = nullptr;
    QTextStream *err = nullptr;
    // Standard error when it is a terminal, for progress that a log or a
    // script should not get; nullptr otherwise.
    QTextStream *progress = nullptr;
};

// Runs the command of o; returns the exit code.
int run(const Options &o, Env &env);

// Set from a signal handler: watch ends within the try it is making, its
// wait for sockets woken (stopRequested() says so from then on).
void requestStop();

} // namespace Cli
