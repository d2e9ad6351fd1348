#pragma once
// The watch's one loop over its line: the sampler's turns, the lost
// stations' probes and the served clients' requests, one exchange at a time
// through the line's owner, and between them a sleep until the next is due
// or a client asks. The printer and the MQTT side take each row.

#include "Setup.h"
#include "Sampler.h"

namespace Bridge {

struct MqttSide;
class Printer;

struct GatewaySettings {
    Sampler::Settings sampler;
    QString serveHost; // with servePort >= 0: the line served over Modbus TCP
    int servePort = -1;
    bool serveWrites = false;
    // Unit 0 reaches every module of a line: served only where the watch is
    // of station 0 alone, a module alone on its line.
    bool serveUnitZero = false;
};

// Runs the watch to its count or a stop; its exit code.
int runGateway(Setup &c, const QList<int> &stations, const GatewaySettings &settings, Printer *printer, MqttSide *mqtt);

} // namespace Bridge
