#pragma once
// What the gateway works with: the program's streams, the watched line and
// its link (made again through makeLink when the port comes back), and the
// MQTT module's publisher. watch fills it from its options. Errors reach
// standard error only through warn and fail, one line each.

#include "Link.h"
#include "MqttPublisher.h"

#include <QTextStream>
#include <memory>

namespace Bridge {

struct Setup {
    QTextStream *out = nullptr;
    QTextStream *err = nullptr;
    Cli::LineParams line;
    std::unique_ptr<Cli::Link> link;
    Cli::LinkFactory makeLink;
    Cli::MqttFactory makeMqtt;

    QTextStream &output() { return *out; }
    void warn(const QString &message) { Cli::printError(*err, message); }
    int fail(int code, const QString &message)
    {
        warn(message);
        return code;
    }
};

} // namespace Bridge
