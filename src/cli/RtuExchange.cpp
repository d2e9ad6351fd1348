#include "RtuExchange.h"

#include "FrameCodec.h"
#include "PortSystem.h"

#include <modbus.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>

namespace Cli {

namespace {

// Transaction, protocol and length (two bytes each) and the unit identifier.
constexpr int kMbapHeader = 7;
// Transactions after which a gateway's answer counts as late rather than foreign.
constexpr int kLateWindow = 64;

quint16 word(const uint8_t *b)
{
    return static_cast<quint16>(b[0] << 8 | b[1]);
}

} // namespace

bool transact(_modbus *ctx, const Request &request, quint16 tid, bool log, Judgement &out)
{
    // libmodbus frames a raw request for its back end: the station becomes
    // the unit identifier of an MBAP header on TCP.
    const bool tcp = modbus_get_header_length(ctx) == kMbapHeader;
    const QByteArray pdu = request.pdu();
    if (log)
        logFrame("[", "]", tcp ? pdu : request.frame());
    if (tcp) {
        // libmodbus numbers no raw request (its transaction identifier stays
        // 0), so a late answer could not be told from this one's: the MBAP
        // header is ours, the reading and framing of the reply libmodbus's.
        QByteArray adu;
        adu += static_cast<char>(tid >> 8);
        adu += static_cast<char>(tid & 0xFF);
        adu += QByteArray(2, '\0'); // protocol: Modbus
        adu += static_cast<char>(pdu.size() >> 8);
        adu += static_cast<char>(pdu.size() & 0xFF);
        adu += pdu;
        if (!PortSystem::sendOnSocket(modbus_get_socket(ctx), adu)) {
            errno = PortSystem::lastError();
            return false;
        }
    } else if (modbus_send_raw_request(ctx, reinterpret_cast<const uint8_t *>(pdu.constData()), static_cast<int>(pdu.size())) < 0) {
        return false;
    }
    uint8_t buffer[MODBUS_TCP_MAX_ADU_LENGTH];
    for (int passedOver = 0;; ++passedOver) {
        const int length = modbus_receive_confirmation(ctx, buffer);
        out = Judgement();
        if (length < 0) {
            switch (errno) {
            case ETIMEDOUT: out.verdict = Verdict::Silent; return true;
            case EMBBADCRC: out.verdict = Verdict::BadCrc; return true;
            case EMBBADDATA:
            case EMBMDATA: out.verdict = tcp ? Verdict::NotModbus : Verdict::Invalid; return true;
            default: return false;
            }
        }
        QByteArray reply(reinterpret_cast<const char *>(buffer), length);
        if (!tcp) {
            if (log && length > 0)
                logFrame("<", ">", reply);
            out = judge(request, reply);
            return true;
        }
        if (log && length > kMbapHeader - 1)
            logFrame("<", ">", reply.mid(kMbapHeader - 1));
        if (length < kMbapHeader + 1 || word(buffer + 2) != 0) {
            out.verdict = Verdict::NotModbus;
            return true;
        }
        const quint16 got = word(buffer);
        if (got != tid) {
            // The gateway numbers its answers: one to a request that timed
            // out is passed over and the wait goes on for this one's.
            if (static_cast<quint16>(tid - got) <= kLateWindow && passedOver < kLateWindow) {
                if (log)
                    std::fprintf(stderr, "vk83ctl: late reply to transaction %u passed over\n", got);
                continue;
            }
            out.verdict = Verdict::NotModbus;
            return true;
        }
        // The unit identifier and PDU, with the CRC the line would carry,
        // so that both read alike.
        reply = reply.mid(kMbapHeader - 1);
        quint8 lo = 0, hi = 0;
        GetCRC(reply, static_cast<qint16>(reply.size()), lo, hi);
        reply += static_cast<char>(lo);
        reply += static_cast<char>(hi);
        out = judge(request, reply);
        return true;
    }
}

void logFrame(const char *open, const char *close, const QByteArray &bytes)
{
    QByteArray line;
    for (char b : bytes)
        line += open + QByteArray::number(static_cast<quint8>(b), 16).rightJustified(2, '0').toUpper() + close;
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace Cli
