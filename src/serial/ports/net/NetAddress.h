#pragma once
// A network address that stands where a serial device path would: the port
// of a serial device server or a Modbus TCP gateway, in one of the forms
// NetScheme's rows give ("tcp://HOST:PORT", "modbus-tcp://HOST[:PORT][/UNIT]",
// ...). Hosts may be names, IPv4 or bracketed IPv6 addresses.

#include <QString>

struct NetScheme;

struct NetAddress {
    // The protocol on the wire (bytes unchanged, Telnet COM Port Control,
    // MBAP): NetSerialLib opens a port of its own for each.
    enum Kind { None, Raw, Rfc2217, ModbusTcp };
    static constexpr quint16 kModbusTcpPort = 502;
    // The unit a gateway's entry names when it names none; the highest a
    // Modbus TCP header can carry.
    static constexpr int kDefaultUnit = 0;
    static constexpr int kHighestUnit = 255;
    // A connection to a server or gateway not made within this fails.
    static constexpr int kConnectTimeoutMs = 3000;

    Kind kind = None;
    // The scheme's row; none for kind None.
    const NetScheme *scheme = nullptr;
    QString host;
    quint16 port = 0;
    // A gateway's unit identifier, and whether the entry wrote it out.
    int unit = kDefaultUnit;
    bool unitGiven = false;

    bool isNetwork() const { return kind != None; }
    // The line's rate is the server's own: nothing here can change it.
    bool rateFixed() const;

    // kind None for a device path or anything malformed; error says why for
    // text that names a network scheme but cannot be used.
    static NetAddress parse(const QString &text, QString *error = nullptr);
    // True for text that starts with one of the schemes, well formed or not.
    static bool looksLikeNetwork(const QString &text);
    QString toString() const;
};
