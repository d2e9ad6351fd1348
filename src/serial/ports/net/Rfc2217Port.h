#pragma once
// A serial device server's RFC 2217 port: the line's bytes inside a Telnet
// stream (Rfc2217Codec), COM Port Control negotiated once connected, and
// rate, data bits, parity and stop bits set on the server and waited for,
// each checked against what was asked. DTR, RTS and flow control are sent
// and never waited for: a server in front of a device without modem lines
// (a pseudo-terminal) does not answer them.

#include "NetPort.h"
#include "Rfc2217Codec.h"

class Rfc2217Port : public NetPort {
public:
    // How long the port waits for the server's answer to COM Port Control
    // and to the line settings (plus the round trip). A server that stays
    // silent about either is remembered by its address for the program's
    // run and not waited for again.
    static constexpr int kSettingWaitMs = 1000;

    explicit Rfc2217Port(const NetAddress &address);

    QString start(NetConnection &c) override;
    QString take(QTcpSocket &socket) override;
    bool hasData(const QTcpSocket &) const override { return !m_data.isEmpty(); }
    int read(QTcpSocket &, char *buf, int len) override { return takeFront(m_data, buf, len); }
    qint64 write(QTcpSocket &socket, const char *buf, int len) override;

    int setLine(NetConnection &c, int baud, const LineMode &mode, QString &why) override;
    void setFlow(NetConnection &c, int sioFlowMode) override;
    void setDtr(NetConnection &c, bool on) override;
    void setRts(NetConnection &c, bool on) override;
    int rate() const override;
    bool settingsUnconfirmed() const override { return m_settingsUnconfirmed; }

private:
    void sendSetting(NetConnection &c, quint8 cmd, quint32 value, int size);

    // The address that names the server in the memory of silent ones.
    QString m_server;
    Rfc2217Codec m_telnet;
    // Line bytes taken out of the Telnet stream.
    QByteArray m_data;
    bool m_settingsUnconfirmed = false;
};
