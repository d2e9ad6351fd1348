#include "ModbusTransport.h"

#include "FrameCodec.h"
#include "LineTiming.h"
#include "NetAddress.h"

#include <QElapsedTimer>

#include <modbus.h>

#include <cerrno>
#include <cstdio>

namespace Cli {

using Rtu::Verdict;

namespace {

// Transaction, protocol and length (two bytes each) and the unit identifier.
constexpr int kMbapHeader = 7;
// Transactions after which a gateway's answer counts as foreign rather than late.
constexpr int kLateWindow = 64;

quint16 word(const uint8_t *b)
{
    return static_cast<quint16>(b[0] << 8 | b[1]);
}

void setResponseTimeout(_modbus *ctx, int ms)
{
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000));
}

} // namespace

ModbusTransport::~ModbusTransport()
{
    closeContext();
}

void ModbusTransport::closeContext()
{
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
}

void ModbusTransport::setStation(int station)
{
    m_p.station = station;
    if (m_ctx)
        modbus_set_slave(m_ctx, station);
}

void ModbusTransport::setTimeouts(int waitMs)
{
    setResponseTimeout(m_ctx, waitMs);
    const int byteUs = qMin(waitMs * 1000, replyByteGapUs(m_p));
    modbus_set_byte_timeout(m_ctx, static_cast<uint32_t>(byteUs / 1000000), static_cast<uint32_t>(byteUs % 1000000));
}

QByteArray ModbusTransport::drain()
{
    // libmodbus drops what is waiting without showing it.
    modbus_flush(m_ctx);
    return {};
}

LinkResult ModbusTransport::failure()
{
    // A gateway has no device to look at: the connection itself failed.
    if (NetAddress::looksLikeNetwork(m_p.device)) {
        PortProblem p;
        p.reason = PortProblem::Other;
        const bool closed = PortSystem::isErrno(m_err, ECONNRESET) || PortSystem::isErrno(m_err, EPIPE);
        p.systemText = closed ? QStringLiteral("the server closed the connection") : PortSystem::errorText(m_err);
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(p))};
    }
    return {ExitPort, QStringLiteral("port %1: %2")
                          .arg(m_p.device, portProblemText(PortSystem::explainFailure(m_p.device, m_err)))};
}

bool ModbusTransport::confirmation(Reply &reply, bool tcp, QByteArray &bytes)
{
    uint8_t buffer[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(m_ctx, buffer);
    reply = Reply();
    bytes.clear();
    if (length < 0) {
        switch (errno) {
        case ETIMEDOUT: reply.judgement.verdict = Verdict::Silent; return true;
        case EMBBADCRC: reply.judgement.verdict = Verdict::BadCrc; return true;
        case EMBBADDATA:
        case EMBMDATA: reply.judgement.verdict = tcp ? Verdict::NotModbus : Verdict::Invalid; return true;
        default: m_err = PortSystem::libraryError(); return false;
        }
    }
    bytes = QByteArray(reinterpret_cast<const char *>(buffer), length);
    return true;
}

LinkResult RtuTransport::open()
{
    if (m_ctx)
        return {};
    // The lock the window takes too; root passes every other test, so this
    // is the one that tells.
    PortProblem busy;
    if (!m_lock.take(m_p.device, busy))
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(busy))};

    m_ctx = modbus_new_rtu(PortSystem::openName(m_p.device).toLocal8Bit().constData(), m_p.baud, m_p.parity,
                           LineTiming::kDataBits, m_p.stopBits);
    if (!m_ctx)
        return {ExitUsage, QStringLiteral("cannot set up %1 at %2").arg(m_p.device, lineText(m_p))};
    modbus_set_slave(m_ctx, m_p.station);
    setTimeouts(replyWaitMs());
    if (modbus_connect(m_ctx) != 0) {
        m_err = {PortSystem::ErrorCode::System, PortSystem::lastError()};
        modbus_free(m_ctx);
        m_ctx = nullptr;
        m_lock.release();
        return failure();
    }
    // Keep other programs off the line while we talk on it.
    PortSystem::claimExclusive(modbus_get_socket(m_ctx));
    if (m_p.rs485 && modbus_rtu_set_serial_mode(m_ctx, MODBUS_RTU_RS485) != 0) {
        const int err = errno;
        closeContext();
        m_lock.release();
        return {ExitPort, QStringLiteral("port %1: RS-485 mode refused by the driver: %2")
                              .arg(m_p.device, PortSystem::errorText({PortSystem::ErrorCode::CLibrary, err}))};
    }
    if (PortSystem::kSeesSerialBytes) {
        const int fd = modbus_get_socket(m_ctx);
        RtuStream::Bytes bytes;
        bytes.read = [this, fd](char *buf, int len) {
            const int n = PortSystem::readSerial(fd, buf, len);
            if (n < 0)
                m_err = {PortSystem::ErrorCode::System, PortSystem::lastError()};
            return n;
        };
        bytes.wait = [this, fd](int ms) {
            if (PortSystem::waitSerial(fd, ms))
                return true;
            m_err = {PortSystem::ErrorCode::System, PortSystem::lastError()};
            return false;
        };
        bytes.write = [this, fd](const QByteArray &frame) {
            // libmodbus appends the CRC.
            const QByteArray pdu = frame.chopped(2);
            const auto *raw = reinterpret_cast<const uint8_t *>(pdu.constData());
            if (modbus_send_raw_request(m_ctx, raw, static_cast<int>(pdu.size())) < 0 || !PortSystem::drainSerial(fd)) {
                m_err = {PortSystem::ErrorCode::System, PortSystem::lastError()};
                return false;
            }
            return true;
        };
        m_stream = std::make_unique<RtuStream>(m_p, false, std::move(bytes));
    }
    return {};
}

void RtuTransport::setStation(int station)
{
    ModbusTransport::setStation(station);
    if (m_stream)
        m_stream->times().setStation(station);
}

QByteArray RtuTransport::drain()
{
    if (!m_stream)
        return ModbusTransport::drain();
    QByteArray passed;
    if (!m_stream->settle(passed))
        m_failedAtDrain = true;
    return passed;
}

bool RtuTransport::send(const Rtu::Request &request)
{
    if (m_failedAtDrain) {
        m_failedAtDrain = false;
        return false;
    }
    if (m_stream)
        return m_stream->send(request);
    // libmodbus appends the CRC.
    const QByteArray pdu = request.pdu();
    if (modbus_send_raw_request(m_ctx, reinterpret_cast<const uint8_t *>(pdu.constData()),
                                static_cast<int>(pdu.size())) < 0) {
        m_err = PortSystem::libraryError();
        return false;
    }
    return true;
}

bool RtuTransport::receive(const Rtu::Request &request, Reply &reply)
{
    if (m_stream)
        return m_stream->receive(request, reply);
    QByteArray bytes;
    if (!confirmation(reply, false, bytes))
        return false;
    if (!bytes.isEmpty()) {
        reply.shown = bytes;
        reply.judgement = Rtu::judge(request, bytes);
    }
    return true;
}

bool RtuTransport::passOverLate(LateReply &late)
{
    if (m_stream)
        return m_stream->passOverLate(late);
    // A line numbers nothing: whatever comes within as long again as the
    // reply's wait is dropped, every frame of it.
    late = LateReply();
    const int waitMs = replyWaitMs();
    QElapsedTimer grace;
    grace.start();
    bool ok = true;
    for (int left; ok && (left = waitMs - static_cast<int>(grace.elapsed())) > 0;) {
        setResponseTimeout(m_ctx, left);
        Reply reply;
        QByteArray bytes;
        ok = confirmation(reply, false, bytes);
        if (!ok || (reply.judgement.verdict == Verdict::Silent && bytes.isEmpty()))
            break;
        late.came = true;
        late.shown += bytes;
        modbus_flush(m_ctx);
    }
    setResponseTimeout(m_ctx, waitMs);
    return ok;
}

// The name is looked up here so that an unknown host is told apart from a
// refused connection (libmodbus reports both as refused).
LinkResult ModbusTcpTransport::open()
{
    if (m_ctx)
        return {};
    const NetAddress a = NetAddress::parse(m_p.device);
    PortProblem problem;
    const QByteArray node = PortSystem::hostAddress(a.host).toLatin1();
    if (node.isEmpty()) {
        problem.reason = PortProblem::HostNotFound;
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(problem))};
    }
    m_ctx = modbus_new_tcp_pi(node.constData(), QByteArray::number(a.port).constData());
    if (!m_ctx)
        return {ExitUsage, QStringLiteral("cannot set up %1").arg(m_p.device)};
    modbus_set_slave(m_ctx, m_p.station);
    // The connect waits as long as the response timeout allows: give it the
    // connect timeout the window uses, then the reply's own.
    setResponseTimeout(m_ctx, NetAddress::kConnectTimeoutMs);
    QElapsedTimer handshake;
    handshake.start();
    const int connected = modbus_connect(m_ctx);
    // The handshake crossed the network: every reply does too.
    m_roundTripMs = static_cast<int>(handshake.elapsed());
    if (connected != 0) {
        const int err = errno;
        modbus_free(m_ctx);
        m_ctx = nullptr;
        switch (err) {
        case ECONNREFUSED: problem.reason = PortProblem::Refused; break;
        case ETIMEDOUT:
        case EINPROGRESS: problem.reason = PortProblem::TimedOut; break;
        default:
            problem.reason = PortProblem::Other;
            problem.systemText = PortSystem::errorText({PortSystem::ErrorCode::CLibrary, err});
            break;
        }
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(problem))};
    }
    setTimeouts(replyWaitMs());
    return {};
}

bool ModbusTcpTransport::send(const Rtu::Request &request)
{
    // libmodbus numbers no raw request (its transaction identifier stays
    // 0), so a late answer could not be told from this one's: the MBAP
    // header is ours, the reading and framing of the reply libmodbus's.
    m_tid = static_cast<quint16>(m_tid + 1);
    const QByteArray pdu = request.pdu();
    QByteArray adu;
    adu += static_cast<char>(m_tid >> 8);
    adu += static_cast<char>(m_tid & 0xFF);
    adu += QByteArray(2, '\0'); // protocol: Modbus
    adu += static_cast<char>(pdu.size() >> 8);
    adu += static_cast<char>(pdu.size() & 0xFF);
    adu += pdu;
    if (!PortSystem::sendOnSocket(modbus_get_socket(m_ctx), adu)) {
        m_err = {PortSystem::ErrorCode::System, PortSystem::lastError()};
        return false;
    }
    return true;
}

bool ModbusTcpTransport::receive(const Rtu::Request &request, Reply &reply)
{
    for (int passedOver = 0;; ++passedOver) {
        QByteArray bytes;
        if (!confirmation(reply, true, bytes))
            return false;
        if (bytes.isEmpty())
            return true;
        const int length = static_cast<int>(bytes.size());
        // The unit identifier and PDU, as a line would carry them.
        if (length > kMbapHeader - 1)
            reply.shown = bytes.mid(kMbapHeader - 1);
        const auto *head = reinterpret_cast<const uint8_t *>(bytes.constData());
        if (length < kMbapHeader + 1 || word(head + 2) != 0) {
            reply.judgement.verdict = Verdict::NotModbus;
            return true;
        }
        const quint16 got = word(head);
        if (got != m_tid) {
            // The gateway numbers its answers: one to a request that timed
            // out is passed over and the wait goes on for this one's.
            if (static_cast<quint16>(m_tid - got) <= kLateWindow && passedOver < kLateWindow) {
                if (m_p.verbose) {
                    logFrame("", reply.shown, '<', '>');
                    std::fprintf(stderr, "vk83ctl: late reply to transaction %u passed over\n", got);
                }
                continue;
            }
            reply.judgement.verdict = Verdict::NotModbus;
            return true;
        }
        // With the CRC the line would carry, so that both are judged alike.
        QByteArray frame = reply.shown;
        quint8 lo = 0, hi = 0;
        GetCRC(frame, static_cast<qint16>(frame.size()), lo, hi);
        frame += static_cast<char>(lo);
        frame += static_cast<char>(hi);
        reply.judgement = Rtu::judge(request, frame);
        return true;
    }
}

} // namespace Cli
