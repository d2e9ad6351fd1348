#include "Rfc2217Port.h"

#include "LineMode.h"
#include "NetAddress.h"
#include "SerialLib.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>

namespace {
// Servers that left line settings, or COM Port Control itself, unanswered,
// by address: each is waited for once a run.
QSet<QString> &silentAboutSettings()
{
    static QSet<QString> servers;
    return servers;
}
QSet<QString> &silentAboutComPort()
{
    static QSet<QString> servers;
    return servers;
}

// A line setting as the server's answer gives it: "19200", "even", "8".
QString settingText(quint8 cmd, qint64 value)
{
    if (cmd == Rfc2217Codec::SetParity) {
        static const char *const names[] = {"unknown", "none", "odd", "even", "mark", "space"};
        return value >= 0 && value <= 5 ? QLatin1String(names[value]) : QString::number(value);
    }
    return QString::number(value);
}
} // namespace

Rfc2217Port::Rfc2217Port(const NetAddress &address) : m_server(address.toString()) {}

QString Rfc2217Port::start(NetConnection &c)
{
    const bool greeted = m_telnet.comPort() != Rfc2217Codec::ComPort::Unknown;
    QElapsedTimer answer;
    answer.start();
    c.send(m_telnet.greeting());
    c.pump(); // the server may have greeted first
    // A server known to keep quiet about it is not waited for again.
    if (!silentAboutComPort().contains(m_server)) {
        c.wait([this] { return m_telnet.comPort() != Rfc2217Codec::ComPort::Unknown; }, kSettingWaitMs);
        if (!c.ended() && m_telnet.comPort() == Rfc2217Codec::ComPort::Unknown)
            silentAboutComPort().insert(m_server);
    }
    // The first answer crossed whatever lies between us and the server
    // (a gateway that holds bytes, not only the TCP handshake).
    if (!greeted && m_telnet.comPort() != Rfc2217Codec::ComPort::Unknown)
        c.seeRoundTrip(static_cast<int>(answer.elapsed()));
    if (m_telnet.comPort() == Rfc2217Codec::ComPort::Refused)
        return QStringLiteral("the server refuses RFC 2217 COM port control");
    // A server that says nothing about it may still act on the settings.
    return QString();
}

QString Rfc2217Port::take(QTcpSocket &socket)
{
    char chunk[4096];
    // Each byte from the server gives at most one line byte: reading no more
    // than there is room for keeps the decoded bytes bounded too.
    while (socket.bytesAvailable() > 0 && m_data.size() < SerialLib::kReceiveBufferBytes) {
        const qint64 room = qMin<qint64>(sizeof chunk, SerialLib::kReceiveBufferBytes - m_data.size());
        const qint64 n = socket.read(chunk, room);
        if (n <= 0)
            break;
        m_telnet.feed(chunk, static_cast<int>(n), m_data);
    }
    // Endless negotiation or a subnegotiation that never ends: the server is
    // not speaking Telnet, and its bytes are not the line's.
    if (m_telnet.protocolError())
        return QStringLiteral("protocol error from the server");
    const QByteArray replies = m_telnet.takeReplies();
    if (!replies.isEmpty() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(replies);
        socket.flush();
    }
    return QString();
}

qint64 Rfc2217Port::write(QTcpSocket &socket, const char *buf, int len)
{
    return socket.write(Rfc2217Codec::escape(buf, len));
}

void Rfc2217Port::sendSetting(NetConnection &c, quint8 cmd, quint32 value, int size)
{
    m_telnet.forgetAck(cmd);
    c.send(Rfc2217Codec::command(cmd, value, size));
}

int Rfc2217Port::setLine(NetConnection &c, int baud, const LineMode &mode, QString &why)
{
    // RFC 2217 numbers the parities from 1 in LineMode's order.
    const quint8 parity = static_cast<quint8>(static_cast<int>(mode.parity) + 1);
    struct Setting {
        quint8 cmd;
        quint32 value;
        const char *name;
    };
    const Setting settings[] = {{Rfc2217Codec::SetBaud, static_cast<quint32>(baud), "rate"},
                                {Rfc2217Codec::SetDataSize, static_cast<quint32>(mode.dataBits), "data size"},
                                {Rfc2217Codec::SetParity, parity, "parity"},
                                {Rfc2217Codec::SetStopSize, static_cast<quint32>(mode.stopBits), "stop bits"}};
    for (const Setting &set : settings)
        sendSetting(c, set.cmd, set.value, set.cmd == Rfc2217Codec::SetBaud ? 4 : 1);
    m_settingsUnconfirmed = silentAboutSettings().contains(m_server);
    if (m_settingsUnconfirmed)
        return SioOk;
    // The probe that follows must go out at the new rate: wait for the
    // server to say what it has set.
    const bool acked = c.wait(
        [this, &settings] {
            for (const Setting &set : settings)
                if (m_telnet.acked(set.cmd) < 0)
                    return false;
            return true;
        },
        kSettingWaitMs + c.roundTripMs());
    if (c.ended())
        return SioFailed;
    if (!acked) {
        silentAboutSettings().insert(m_server);
        m_settingsUnconfirmed = true;
        return SioOk;
    }
    // A server answers with what it actually set: anything else than what
    // was asked is a line that would carry the wrong frames.
    for (const Setting &set : settings) {
        const qint64 got = m_telnet.acked(set.cmd);
        if (got == set.value)
            continue;
        why = QStringLiteral("the server did not take %1 %2: it set %3")
                  .arg(QLatin1String(set.name), settingText(set.cmd, set.value), settingText(set.cmd, got));
        return SioFailed;
    }
    return SioOk;
}

void Rfc2217Port::setFlow(NetConnection &c, int sioFlowMode)
{
    const quint8 v = (sioFlowMode & SioCode::FlowHardware)   ? Rfc2217Codec::ControlHardware
                     : (sioFlowMode & SioCode::FlowSoftware) ? Rfc2217Codec::ControlXonXoff
                                                             : Rfc2217Codec::ControlNoFlow;
    sendSetting(c, Rfc2217Codec::SetControl, v, 1);
}

void Rfc2217Port::setDtr(NetConnection &c, bool on)
{
    sendSetting(c, Rfc2217Codec::SetControl, on ? Rfc2217Codec::ControlDtrOn : Rfc2217Codec::ControlDtrOff, 1);
}

void Rfc2217Port::setRts(NetConnection &c, bool on)
{
    sendSetting(c, Rfc2217Codec::SetControl, on ? Rfc2217Codec::ControlRtsOn : Rfc2217Codec::ControlRtsOff, 1);
}

int Rfc2217Port::rate() const
{
    const qint64 acked = m_telnet.acked(Rfc2217Codec::SetBaud);
    return acked > 0 ? static_cast<int>(acked) : 0;
}
