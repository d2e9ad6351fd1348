#include "NetLink.h"

#include "BaudTable.h"
#include "FrameCodec.h"
#include "ModbusLink.h"
#include "NetSerialLib.h"

#include <QElapsedTimer>

#include <cstdio>

namespace Cli {

namespace {
constexpr int kPort = 1; // the library's number for the one address of this link

// Bytes as vk83ctl's -v shows every frame: [..] sent, <..> received.
void logFrame(const char *open, const char *close, const QByteArray &bytes)
{
    QByteArray line;
    for (char b : bytes)
        line += open + QByteArray::number(static_cast<quint8>(b), 16).rightJustified(2, '0').toUpper() + close;
    std::fprintf(stderr, "%s\n", line.constData());
}

QString noReplyText(const LineParams &p, const QString &why)
{
    return QStringLiteral("no valid reply from station %1 on %2 at %3 after %4 (%5)")
        .arg(p.station)
        .arg(p.device, lineText(p))
        .arg(p.retries == 0 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(p.retries + 1))
        .arg(why);
}
} // namespace

NetLink::NetLink(const LineParams &params) : m_p(params) {}

NetLink::~NetLink() = default;

LinkResult NetLink::open()
{
    if (m_open)
        return {};
    const QString device = m_p.device;
    m_lib = std::make_unique<NetSerialLib>([device](int) { return device; });
    if (m_lib->sio_open(kPort) != 0) {
        SioOpenError e = m_lib->sio_openError(kPort);
        if (e.reason == SioOpenError::Other && e.systemText.isEmpty())
            e.systemText = QStringLiteral("cannot connect");
        return {ExitPort, QStringLiteral("port %1: %2").arg(device, portProblemText(e))};
    }
    const int mode = (m_p.parity == 'E' ? SioCode::ParityEven : m_p.parity == 'O' ? SioCode::ParityOdd : SioCode::ParityNone) |
                     SioCode::Bits8 | (m_p.stopBits == 2 ? SioCode::StopBits2 : SioCode::StopBits1);
    if (m_lib->sio_ioctl(kPort, BaudToCode(m_p.baud), mode) != 0 || m_lib->sio_flowctrl(kPort, 0) != 0 ||
        m_lib->sio_DTR(kPort, 1) != 0 || m_lib->sio_RTS(kPort, 1) != 0)
        return {ExitPort, QStringLiteral("port %1: the server did not take %2").arg(device, lineText(m_p))};
    m_open = true;
    return {};
}

NetLink::Reply NetLink::transact(const QByteArray &pdu, int replyPduSize, QByteArray &replyPdu)
{
    char buf[512];
    // Whatever is left of an earlier reply must not precede this one.
    while (m_lib->sio_read(kPort, buf, sizeof buf) > 0) {
    }
    QByteArray frame;
    frame.append(static_cast<char>(m_p.station));
    frame.append(pdu);
    quint8 lo = 0, hi = 0;
    GetCRC(frame, static_cast<qint16>(frame.size()), lo, hi);
    frame.append(static_cast<char>(lo));
    frame.append(static_cast<char>(hi));
    if (m_p.verbose)
        logFrame("[", "]", frame);
    m_lib->sio_write(kPort, frame.constData(), frame.size());

    // Between the bytes of one reply: as ModbusLink, a few character times and
    // at least 20 ms (servers pass a reply on in pieces).
    const int charMs = 11 * 1000 / qMax(1, m_p.baud) + 1;
    const int byteMs = qMin(m_p.timeoutMs, qMax(20, 8 * charMs));
    const int full = 1 + replyPduSize + 2;
    QByteArray got;
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int n = m_lib->sio_read(kPort, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            t.restart();
        }
        if (m_lib->sio_lost(kPort))
            return Reply::Lost;
        const bool exception = got.size() >= 2 && (static_cast<quint8>(got.at(1)) & 0x80);
        if (got.size() >= (exception ? 5 : full))
            break;
        const int left = (got.isEmpty() ? m_p.timeoutMs : byteMs) - static_cast<int>(t.elapsed());
        if (left <= 0)
            break;
        m_lib->waitForData(kPort, left);
    }
    if (m_p.verbose && !got.isEmpty())
        logFrame("<", ">", got);
    if (got.isEmpty())
        return Reply::Silent;
    if (got.size() < 5 || !CheckCRC(got, static_cast<qint16>(got.size())))
        return got.size() < 5 ? Reply::Invalid : Reply::BadCrc;
    if (static_cast<quint8>(got.at(0)) != static_cast<quint8>(m_p.station))
        return Reply::OtherStation;
    replyPdu = got.mid(1, got.size() - 3);
    if (static_cast<quint8>(replyPdu.at(0)) == (static_cast<quint8>(pdu.at(0)) | 0x80))
        return Reply::Exception;
    if (replyPdu.at(0) != pdu.at(0) || replyPdu.size() != replyPduSize)
        return Reply::Invalid;
    return Reply::Ok;
}

LinkResult NetLink::exchange(const QByteArray &pdu, int replyPduSize, QByteArray &replyPdu)
{
    const LinkResult opened = open();
    if (!opened.ok())
        return opened;
    QString why;
    for (int attempt = 0; attempt <= m_p.retries; ++attempt) {
        switch (transact(pdu, replyPduSize, replyPdu)) {
        case Reply::Ok: return {};
        case Reply::Exception: {
            const int code = static_cast<quint8>(replyPdu.at(1));
            return {ExitException, QStringLiteral("the module answered exception %1 (%2)")
                                       .arg(code, 2, 10, QLatin1Char('0'))
                                       .arg(exceptionName(code))};
        }
        case Reply::Lost:
            m_open = false;
            return {ExitPort, QStringLiteral("port %1: the server closed the connection").arg(m_p.device)};
        case Reply::Silent: why = QStringLiteral("timed out"); break;
        case Reply::BadCrc: why = QStringLiteral("bad CRC"); break;
        case Reply::OtherStation: why = QStringLiteral("reply from another station"); break;
        case Reply::Invalid: why = QStringLiteral("invalid reply"); break;
        }
        if (m_p.verbose)
            std::fprintf(stderr, "vk83ctl: try %d of %d: %s\n", attempt + 1, m_p.retries + 1, qPrintable(why));
    }
    return {ExitNoReply, noReplyText(m_p, why)};
}

LinkResult NetLink::read(quint16 address, int count, QVector<quint16> &values)
{
    QByteArray pdu;
    pdu.append(char(0x03));
    pdu.append(static_cast<char>(address >> 8)).append(static_cast<char>(address & 0xFF));
    pdu.append(static_cast<char>(count >> 8)).append(static_cast<char>(count & 0xFF));
    QByteArray reply;
    const LinkResult r = exchange(pdu, 2 + 2 * count, reply);
    if (!r.ok())
        return r;
    if (static_cast<quint8>(reply.at(1)) != 2 * count)
        return {ExitNoReply, noReplyText(m_p, QStringLiteral("invalid reply"))};
    values.resize(count);
    for (int i = 0; i < count; ++i)
        values[i] = static_cast<quint16>((static_cast<quint8>(reply.at(2 + 2 * i)) << 8) | static_cast<quint8>(reply.at(3 + 2 * i)));
    return {};
}

LinkResult NetLink::write(quint16 address, quint16 value)
{
    QByteArray pdu;
    pdu.append(char(0x06));
    pdu.append(static_cast<char>(address >> 8)).append(static_cast<char>(address & 0xFF));
    pdu.append(static_cast<char>(value >> 8)).append(static_cast<char>(value & 0xFF));
    QByteArray reply;
    const LinkResult r = exchange(pdu, 5, reply);
    if (!r.ok())
        return r;
    if (reply != pdu)
        return {ExitNoReply, noReplyText(m_p, QStringLiteral("invalid reply"))};
    return {};
}

} // namespace Cli
