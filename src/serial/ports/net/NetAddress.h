#pragma once
// A network address that stands where a serial device path would: the port
// of a serial device server ("tcp://HOST:PORT", bytes passed unchanged, the
// line's rate set on the server; "rfc2217://HOST:PORT", the line set through
// Telnet COM Port Control) or a Modbus TCP gateway
// ("modbus-tcp://HOST[:PORT][/UNIT]", the module at unit UNIT behind it).
// Hosts may be names, IPv4 or bracketed IPv6 addresses.

#include <QString>

struct NetAddress {
    enum Kind { None, Raw, Rfc2217, ModbusTcp };
    static constexpr quint16 kModbusTcpPort = 502;
    // The unit a gateway's entry names when it names none; the highest a
    // Modbus TCP header can carry.
    static constexpr int kDefaultUnit = 0;
    static constexpr int kHighestUnit = 255;
    // A connection to a server or gateway not made within this fails.
    static constexpr int kConnectTimeoutMs = 3000;

    Kind kind = None;
    QString host;
    quint16 port = 0;
    // A gateway's unit identifier, and whether the entry wrote it out.
    int unit = kDefaultUnit;
    bool unitGiven = false;

    bool isNetwork() const { return kind != None; }
    // The line's rate is the server's own: nothing here can change it.
    bool rateFixed() const { return kind == Raw || kind == ModbusTcp; }

    // kind None for a device path or anything malformed; error says why for
    // text that names a network scheme but cannot be used.
    static NetAddress parse(const QString &text, QString *error = nullptr);
    // True for text that starts with one of the schemes, well formed or not.
    static bool looksLikeNetwork(const QString &text);
    QString toString() const;
};
