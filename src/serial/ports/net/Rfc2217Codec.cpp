#include "Rfc2217Codec.h"

namespace {
bool ourOption(quint8 o)
{
    return o == Rfc2217Codec::OptBinary || o == Rfc2217Codec::OptSuppressGoAhead || o == Rfc2217Codec::OptComPort;
}
bool theirOption(quint8 o)
{
    return o == Rfc2217Codec::OptBinary || o == Rfc2217Codec::OptSuppressGoAhead;
}
} // namespace

void Rfc2217Codec::send(quint8 verb, quint8 option)
{
    if (++m_answers > kMaxAnswers + 5) { // the greeting's five are ours
        m_protocolError = true;
        return;
    }
    m_replies.append(static_cast<char>(IAC));
    m_replies.append(static_cast<char>(verb));
    m_replies.append(static_cast<char>(option));
}

QByteArray Rfc2217Codec::greeting()
{
    for (quint8 o : {OptComPort, OptBinary, OptSuppressGoAhead}) {
        m_weWill.set(o);
        send(WILL, o);
    }
    for (quint8 o : {OptBinary, OptSuppressGoAhead}) {
        m_theyWill.set(o);
        send(DO, o);
    }
    return takeReplies();
}

QByteArray Rfc2217Codec::escape(const char *data, int len)
{
    QByteArray out;
    out.reserve(len + 8);
    for (int i = 0; i < len; ++i) {
        out.append(data[i]);
        if (static_cast<quint8>(data[i]) == IAC)
            out.append(data[i]);
    }
    return out;
}

QByteArray Rfc2217Codec::command(quint8 cmd, quint32 value, int size)
{
    QByteArray v;
    for (int i = size - 1; i >= 0; --i)
        v.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    QByteArray out;
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(SB));
    out.append(static_cast<char>(OptComPort));
    out.append(static_cast<char>(cmd));
    out.append(escape(v.constData(), v.size()));
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(SE));
    return out;
}

QByteArray Rfc2217Codec::takeReplies()
{
    QByteArray r;
    r.swap(m_replies);
    return r;
}

void Rfc2217Codec::feed(const char *in, int len, QByteArray &data)
{
    for (int i = 0; i < len && !m_protocolError; ++i) {
        const quint8 b = static_cast<quint8>(in[i]);
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Iac;
            else
                data.append(static_cast<char>(b));
            break;
        case State::Iac:
            if (b == IAC) {
                data.append(static_cast<char>(b));
                m_state = State::Data;
            } else if (b >= WILL) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == SB) {
                m_sub.clear();
                m_subLength = 0;
                m_state = State::Sub;
            } else {
                // NOP, go-ahead and the like carry nothing for the line.
                m_state = State::Data;
            }
            break;
        case State::Verb:
            negotiate(m_verb, b);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                m_state = State::SubIac;
            else
                appendSub(b);
            break;
        case State::SubIac:
            if (b == IAC) {
                appendSub(b);
                m_state = State::Sub;
            } else {
                // SE ends it; anything else is a server's mistake, ended the same way.
                subnegotiation();
                m_state = State::Data;
            }
            break;
        }
    }
}

void Rfc2217Codec::appendSub(quint8 b)
{
    // A subnegotiation that never ends would swallow the line's bytes.
    if (++m_subLength > kMaxSwallowed)
        m_protocolError = true;
    else if (m_sub.size() < kMaxSubnegotiation)
        m_sub.append(static_cast<char>(b));
}

void Rfc2217Codec::negotiate(quint8 verb, quint8 option)
{
    switch (verb) {
    case DO:
        if (ourOption(option)) {
            if (!m_weWill.test(option)) {
                m_weWill.set(option);
                send(WILL, option);
            }
            if (option == OptComPort)
                m_comPort = ComPort::Accepted;
        } else if (!m_declinedDo.test(option)) {
            m_declinedDo.set(option);
            send(WONT, option);
        }
        break;
    case DONT:
        if (option == OptComPort)
            m_comPort = ComPort::Refused;
        if (m_weWill.test(option)) {
            m_weWill.reset(option);
            send(WONT, option);
        }
        break;
    case WILL:
        if (theirOption(option)) {
            if (!m_theyWill.test(option)) {
                m_theyWill.set(option);
                send(DO, option);
            }
        } else if (!m_declinedWill.test(option)) {
            // A server that would echo our bytes back would add to every reply.
            m_declinedWill.set(option);
            send(DONT, option);
        }
        break;
    case WONT:
        if (m_theyWill.test(option)) {
            m_theyWill.reset(option);
            send(DONT, option);
        }
        break;
    default: break;
    }
}

void Rfc2217Codec::subnegotiation()
{
    if (m_sub.size() < 2 || static_cast<quint8>(m_sub.at(0)) != OptComPort)
        return;
    const quint8 cmd = static_cast<quint8>(m_sub.at(1));
    if (cmd <= 100 || cmd - 100 >= kCmds)
        return; // line and modem state notices, flow control: nothing to act on
    qint64 value = 0;
    for (int i = 2; i < m_sub.size() && i < 6; ++i)
        value = (value << 8) | static_cast<quint8>(m_sub.at(i));
    m_acked[cmd - 100] = value;
}
