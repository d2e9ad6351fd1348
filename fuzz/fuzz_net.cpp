// What a serial device server, a Modbus TCP gateway or a user can hand the
// network ports: any bytes from the server, cut into any chunks, through the
// Telnet / COM Port Control decoder or the Modbus TCP framing; and any text
// as a network address. The first byte picks which, the second how the
// bytes are cut.

#include "FrameCodec.h"
#include "ModbusTcpFraming.h"
#include "NetAddress.h"
#include "Rfc2217Codec.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void telnet(const uint8_t *data, size_t size, uint8_t cut)
{
    Rfc2217Codec codec;
    qsizetype replies = codec.greeting().size();
    QByteArray line;
    const size_t chunk = cut % 17 + 1;
    for (size_t at = 0; at < size; at += chunk) {
        const int n = static_cast<int>(size - at < chunk ? size - at : chunk);
        const bool wasError = codec.protocolError();
        const qsizetype before = line.size();
        codec.feed(reinterpret_cast<const char *>(data + at), n, line);
        // After a protocol error nothing more reaches the line.
        if (wasError && line.size() != before)
            abort();
        replies += codec.takeReplies().size();
    }
    // Each byte from the server gives at most one line byte, and the answers
    // it can make us send are bounded, however long it talks.
    if (line.size() > static_cast<qsizetype>(size))
        abort();
    if (replies > 3 * (Rfc2217Codec::kMaxAnswers + 5))
        abort();
}

void gateway(const uint8_t *data, size_t size, uint8_t cut)
{
    ModbusTcpFraming mbap(cut);
    if (mbap.request(BuildFrame(QStringLiteral("00 03 00 28 00 02"))).isEmpty())
        abort();
    QByteArray frames;
    const size_t chunk = cut % 17 + 1;
    for (size_t at = 0; at < size; at += chunk) {
        const int n = static_cast<int>(size - at < chunk ? size - at : chunk);
        const bool wasBroken = mbap.broken();
        const QByteArray out = mbap.feed(QByteArray(reinterpret_cast<const char *>(data + at), n));
        if (wasBroken && !out.isEmpty())
            abort();
        frames += out;
    }
    // One request, one answer at most: the request's station, a PDU a frame
    // can hold and its CRC; never more bytes than came.
    if (frames.isEmpty())
        return;
    if (frames.size() > static_cast<qsizetype>(size) || frames.size() < 4 ||
        frames.size() > 3 + ModbusTcpFraming::kMaxPdu || frames[0] != 0 ||
        !CheckCRC(frames, static_cast<qint16>(frames.size())))
        abort();
}

void address(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString why;
    const NetAddress a = NetAddress::parse(text, &why);
    if (!a.isNetwork()) {
        // Text that names a scheme is refused with a reason; other text is a path.
        if (NetAddress::looksLikeNetwork(text) == why.isEmpty())
            abort();
        return;
    }
    if (a.host.isEmpty() || a.port == 0)
        abort();
    // What it prints names the same place.
    const NetAddress again = NetAddress::parse(a.toString());
    if (again.kind != a.kind || again.host != a.host || again.port != a.port || again.unit != a.unit)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    if (data[0] & 1)
        address(data + 2, size - 2);
    else if (data[0] & 2)
        gateway(data + 2, size - 2, data[1]);
    else
        telnet(data + 2, size - 2, data[1]);
    return 0;
}
