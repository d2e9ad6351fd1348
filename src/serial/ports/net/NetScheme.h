#pragma once
// The network schemes an address may name, one row each: everything the
// window's port library and vk83ctl need to know about a scheme (its form,
// default port, who sets the line, what vk83ctl's line options do there, its
// help line, what carries vk83ctl's frames) and nowhere else. A scheme whose
// protocol is one of NetAddress::Kind's is a row and nothing more.

#include "NetAddress.h"

#include <QString>

struct NetScheme {
    // Who runs the serial line behind the address.
    enum class Line {
        Ours,   // rate, data bits, parity and stop bits are set on the server
        Server, // the server's own: line options change nothing and are warned about
        None,   // no line of ours (a gateway runs its own): line options are refused
    };
    // What carries vk83ctl's frames to it.
    enum class Carrier {
        SerialServer, // RTU frames over NetSerialLib (vk83ctl's network module)
        Gateway,      // Modbus TCP, which libmodbus speaks itself
    };

    const char *prefix;   // "tcp://", matched without regard to case
    NetAddress::Kind kind; // the protocol on the wire: which port NetSerialLib opens
    const char *form;     // as help and errors write the address
    quint16 defaultPort;  // 0: the address names its port
    bool unitPath;        // "/UNIT" after the port names the unit behind a gateway
    // Serves one client and drops the next: the port lock both programs take
    // tells who has it. A gateway serves its clients in turn.
    bool oneClient;
    Line line;
    // vk83ctl's warning (Line::Server) or refusal (Line::None) of -b, --parity
    // and --stop-bits; %1 is the address.
    const char *lineOptionsNote;
    Carrier carrier;
    // vk83ctl's help line; {port} is defaultPort, {unit} the default unit.
    const char *help;
    // An address of this form, as a user would write one.
    const char *example;

    // The line's rate is the server's own: nothing here can change it.
    bool rateFixed() const { return line != Line::Ours; }
    QString helpLine() const;

    struct Rows {
        const NetScheme *first, *last;
        const NetScheme *begin() const { return first; }
        const NetScheme *end() const { return last; }
    };
    static Rows all();
    // The row whose prefix starts text (leading blanks ignored), or none.
    static const NetScheme *find(const QString &text);
    // Every form, for a message that says what an address may be:
    // "a, b or c".
    static QString forms();
    // The prefixes of the schemes whose line we set: "x:// or y://".
    static QString linePrefixes();
};
