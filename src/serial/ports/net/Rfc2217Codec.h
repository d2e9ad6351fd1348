#pragma once
// The Telnet side of a serial device server's port (Telnet COM Port Control):
// the options we ask for, the answers we give to the server's, the line
// settings we send and the server's acknowledgements, and the doubling of
// 0xFF in both directions. Bytes in, bytes out; no I/O.

#include <QByteArray>
#include <bitset>

class Rfc2217Codec {
public:
    enum : quint8 { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
    enum : quint8 { OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3, OptComPort = 44 };
    // Client-to-server commands; the server answers each with the code + 100.
    enum : quint8 { SetBaud = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5 };
    enum : quint8 {
        ControlNoFlow = 1,
        ControlXonXoff = 2,
        ControlHardware = 3,
        ControlDtrOn = 8,
        ControlDtrOff = 9,
        ControlRtsOn = 11,
        ControlRtsOff = 12
    };
    // A server's subnegotiation longer than kMaxSubnegotiation is garbage
    // whose excess is dropped. One that runs past kMaxSwallowed bytes
    // without its end would mute the line, and a server that makes us answer
    // more than kMaxAnswers times (a DO/DONT loop) would fill our sending:
    // either is a protocol error, after which nothing is taken.
    static constexpr int kMaxSubnegotiation = 64;
    static constexpr int kMaxSwallowed = 1024;
    static constexpr int kMaxAnswers = 64;

    enum class ComPort { Unknown, Accepted, Refused };

    // What a client sends first: it will do COM Port Control and asks for an
    // 8-bit clean line without go-aheads in both directions.
    QByteArray greeting();
    // Line bytes as they go to the server.
    static QByteArray escape(const char *data, int len);
    // One setting as a subnegotiation; value is big-endian over size bytes.
    static QByteArray command(quint8 cmd, quint32 value, int size = 1);

    // Takes bytes from the server: line bytes are appended to data, the
    // answers that negotiation calls for are kept for takeReplies().
    void feed(const char *in, int len, QByteArray &data);
    QByteArray takeReplies();

    ComPort comPort() const { return m_comPort; }
    bool protocolError() const { return m_protocolError; }
    // The server's last acknowledgement of a setting command (SetBaud ..
    // SetControl), or -1 when none came since forgetAck().
    qint64 acked(quint8 cmd) const { return cmd < kCmds ? m_acked[cmd] : -1; }
    void forgetAck(quint8 cmd)
    {
        if (cmd < kCmds)
            m_acked[cmd] = -1;
    }

private:
    void negotiate(quint8 verb, quint8 option);
    void subnegotiation();
    void appendSub(quint8 b);
    void send(quint8 verb, quint8 option);

    enum class State { Data, Iac, Verb, Sub, SubIac };
    static constexpr int kCmds = 6;

    State m_state = State::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    int m_subLength = 0;
    QByteArray m_replies;
    int m_answers = 0;
    bool m_protocolError = false;
    ComPort m_comPort = ComPort::Unknown;
    qint64 m_acked[kCmds] = {-1, -1, -1, -1, -1, -1};
    // Options in effect (or asked for) on our side and on the server's; and
    // the ones we declined, so that each is declined once and no loop starts.
    std::bitset<256> m_weWill, m_theyWill, m_declinedDo, m_declinedWill;
};
