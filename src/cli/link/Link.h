#pragma once
// What the commands need from the line: read and write holding registers of
// one station, with every failure mapped to vk83ctl's exit codes. The real
// link is one exchange loop (ExchangeLink) over a transport: libmodbus for a
// serial port and a Modbus TCP gateway, the network serial library for a
// serial device server; MakeLink.cpp picks one by the port's name. Tests give
// their own.

#include "Process.h"

#include <QString>
#include <QVector>
#include <functional>
#include <memory>

struct PortProblem;

namespace Cli {

struct LinkResult {
    int exit = ExitOk;
    QString message; // what failed, without the program name
    // The port opened but its server would not set the line as asked: the
    // port is there, this rate or framing is not.
    bool settingRefused = false;
    // The port was open and went away (as opposed to an open that failed).
    bool dropped = false;
    // The module's exception code when exit is ExitException.
    int exceptionCode = 0;
    bool ok() const { return exit == ExitOk; }
};

// Stations a request may name: 0, which the module answers whatever its
// own, and the Modbus addresses 1 to 247.
constexpr int kFirstStation = 0, kLastStation = 247;
// The module answers station 0 whatever its own station is.
constexpr int kDefaultStation = 0;
constexpr int kDefaultTimeoutMs = 500;
constexpr int kDefaultRetries = 2;
// scan's reply wait beyond the probe's time on the line: the module's
// turnaround and the adapter's latency.
constexpr int kProbeSlackMs = 100;

struct LineParams {
    QString port;   // as named: COMn, or the path as given
    QString device; // the path opened
    int baud = 9600;
    char parity = 'N';
    int stopBits = 1;
    int station = kDefaultStation;
    int timeoutMs = kDefaultTimeoutMs;
    int retries = kDefaultRetries;
    bool rs485 = false;
    bool verbose = false;
    // Not the line's own: whether the program is ending (Ctrl-C, SIGTERM),
    // so that a wait on a network port ends at once.
    bool (*stopped)() = nullptr;
};

// "9600 8N1", as people name a serial line.
QString lineText(const LineParams &p);
// Whether the link sets the line's rate and framing: not where a server or
// gateway runs its line as it is set there.
bool setsLine(const LineParams &p);
// Bits one character of the line takes on the wire.
int characterBits(const LineParams &p);
// The longest pause between two bytes of one reply: a few character times
// at the line's rate, never under 20 ms (a pseudo-terminal, a USB adapter
// and a server deliver in bursts), never over the reply's own wait.
int replyByteGapUs(const LineParams &p);
// The silence that ends a frame on the line: 3.5 characters at its rate,
// 1.75 ms above 19200.
int frameSilenceUs(const LineParams &p);
// The rates a PC port opens that libmodbus can set (it falls back to 9600
// for any other without saying so).
bool rateUsable(int baud);

// Name of a Modbus exception code: "illegal data address".
QString exceptionName(int code);
// Why a port failed, as vk83ctl words it: "busy: held by process 812 (vk83tool)".
QString portProblemText(const PortProblem &p);

class Link {
public:
    virtual ~Link() = default;
    virtual LinkResult read(quint16 address, int count, QVector<quint16> &values) = 0;
    virtual LinkResult write(quint16 address, quint16 value) = 0;
    virtual void setStation(int station) = 0;
    // Tries after the first for the exchanges that follow.
    virtual void setRetries(int /*retries*/) {}
    // The wait for each reply of the exchanges that follow (a watch fits a
    // lost station's probe to the wire's time).
    virtual void setReplyWait(int /*ms*/) {}
};

// The link for p.device: a serial device through libmodbus RTU, a
// "tcp://" or "rfc2217://" serial device server (RTU frames over the
// network serial library), or a "modbus-tcp://" gateway (libmodbus TCP).
std::unique_ptr<Link> makeLink(const LineParams &p);
// How the commands and the gateway get their links: makeLink in the program,
// a simulated module's in tests.
using LinkFactory = std::function<std::unique_ptr<Link>(const LineParams &)>;

} // namespace Cli
