#include "RtuExchange.h"

#include "FrameCodec.h"

#include <modbus.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>

namespace Cli {

namespace {

constexpr quint8 kReadHolding = 0x03;
constexpr quint8 kWriteSingle = 0x06;
constexpr quint8 kExceptionFlag = 0x80;
constexpr int kCrcSize = 2;
// Transaction, protocol and length (two bytes each) and the unit identifier.
constexpr int kMbapHeader = 7;

// Bytes in libmodbus's own notation: [..] for what is sent, <..> for what
// comes back.
void logFrame(const char *open, const char *close, const QByteArray &bytes)
{
    QByteArray line;
    for (char b : bytes)
        line += open + QByteArray::number(static_cast<quint8>(b), 16).rightJustified(2, '0').toUpper() + close;
    std::fprintf(stderr, "%s\n", line.constData());
}

// Sends pdu (station first, no CRC) and receives the reply into reply: on a
// serial line the RTU frame, CRC included; from a Modbus TCP gateway the
// unit identifier and PDU after the MBAP header, with the CRC the line would
// carry added, so that both read alike. The reply's length, or -1 with errno
// set.
int transact(_modbus *ctx, const QByteArray &pdu, QByteArray &reply, bool log)
{
    // libmodbus frames a raw request for its back end: the station becomes
    // the unit identifier of an MBAP header on TCP.
    const bool tcp = modbus_get_header_length(ctx) == kMbapHeader;
    if (log) {
        quint8 lo = 0, hi = 0;
        GetCRC(pdu, static_cast<qint16>(pdu.size()), lo, hi);
        logFrame("[", "]", tcp ? pdu : pdu + static_cast<char>(lo) + static_cast<char>(hi));
    }
    if (modbus_send_raw_request(ctx, reinterpret_cast<const uint8_t *>(pdu.constData()), static_cast<int>(pdu.size())) < 0)
        return -1;
    uint8_t buffer[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx, buffer);
    if (length < 0)
        return -1;
    reply = QByteArray(reinterpret_cast<const char *>(buffer), length);
    if (tcp) {
        reply = reply.mid(kMbapHeader - 1);
        if (log && !reply.isEmpty())
            logFrame("<", ">", reply);
        quint8 lo = 0, hi = 0;
        GetCRC(reply, static_cast<qint16>(reply.size()), lo, hi);
        reply += static_cast<char>(lo);
        reply += static_cast<char>(hi);
    } else if (log && length > 0) {
        logFrame("<", ">", reply);
    }
    // libmodbus drops a reply from another station before its CRC is checked.
    if (reply.size() < 2 || (static_cast<quint8>(reply[0]) != static_cast<quint8>(pdu[0]))) {
        errno = EMBBADSLAVE;
        return -1;
    }
    const quint8 function = static_cast<quint8>(reply[1]);
    if (function == (static_cast<quint8>(pdu[1]) | kExceptionFlag)) {
        const int code = static_cast<quint8>(reply[2]);
        errno = code > 0 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
        return -1;
    }
    if (function != static_cast<quint8>(pdu[1])) {
        errno = EMBBADDATA;
        return -1;
    }
    return static_cast<int>(reply.size());
}

QByteArray request(int station, quint8 function, quint16 address, quint16 word)
{
    QByteArray pdu;
    pdu += static_cast<char>(station);
    pdu += static_cast<char>(function);
    pdu += static_cast<char>(address >> 8);
    pdu += static_cast<char>(address & 0xFF);
    pdu += static_cast<char>(word >> 8);
    pdu += static_cast<char>(word & 0xFF);
    return pdu;
}

} // namespace

int readHolding(_modbus *ctx, int station, quint16 address, int count, quint16 *dest, bool log)
{
    QByteArray reply;
    if (transact(ctx, request(station, kReadHolding, address, static_cast<quint16>(count)), reply, log) < 0)
        return -1;
    // Station, function, byte count, the words, CRC.
    constexpr int kHead = 3;
    if (static_cast<quint8>(reply[2]) != 2 * count || reply.size() != kHead + 2 * count + kCrcSize) {
        errno = EMBBADDATA;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        dest[i] = static_cast<quint16>(static_cast<quint8>(reply[kHead + 2 * i]) << 8 | static_cast<quint8>(reply[kHead + 2 * i + 1]));
    return 0;
}

int writeHolding(_modbus *ctx, int station, quint16 address, quint16 value, bool log)
{
    const QByteArray pdu = request(station, kWriteSingle, address, value);
    QByteArray reply;
    if (transact(ctx, pdu, reply, log) < 0)
        return -1;
    // The module echoes the request.
    if (reply.size() != pdu.size() + kCrcSize || !reply.startsWith(pdu)) {
        errno = EMBBADDATA;
        return -1;
    }
    return 0;
}

} // namespace Cli
