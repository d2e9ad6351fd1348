#include "RtuJudge.h"

#include "FrameCodec.h"

namespace Rtu {

namespace {
constexpr quint8 kExceptionFlag = 0x80;
constexpr int kCrcSize = 2;
constexpr int kExceptionSize = 5; // station, function | 0x80, code, CRC
constexpr int kReadHead = 3;      // station, function, byte count

quint8 at(const QByteArray &b, int i)
{
    return static_cast<quint8>(b.at(i));
}
} // namespace

Request Request::read(int station, quint16 address, int count)
{
    return {static_cast<quint8>(station), ReadHolding, address, static_cast<quint16>(count)};
}

Request Request::write(int station, quint16 address, quint16 value)
{
    return {static_cast<quint8>(station), WriteSingle, address, value};
}

QByteArray Request::pdu() const
{
    QByteArray b;
    b += static_cast<char>(station);
    b += static_cast<char>(function);
    b += static_cast<char>(address >> 8);
    b += static_cast<char>(address & 0xFF);
    b += static_cast<char>(word >> 8);
    b += static_cast<char>(word & 0xFF);
    return b;
}

QByteArray Request::frame() const
{
    QByteArray b = pdu();
    quint8 lo = 0, hi = 0;
    GetCRC(b, static_cast<qint16>(b.size()), lo, hi);
    b += static_cast<char>(lo);
    b += static_cast<char>(hi);
    return b;
}

int Request::replySize() const
{
    // A write is echoed; a read answers its byte count and the words.
    return function == ReadHolding ? kReadHead + 2 * word + kCrcSize : 8;
}

int replyLength(const Request &request, const QByteArray &head)
{
    if (head.size() >= 2 && at(head, 1) == (request.function | kExceptionFlag))
        return kExceptionSize;
    if (request.function == Request::ReadHolding && head.size() >= kReadHead && at(head, 1) == request.function)
        return kReadHead + at(head, 2) + kCrcSize;
    return request.replySize();
}

Judgement judge(const Request &request, const QByteArray &frame)
{
    Judgement j;
    if (frame.isEmpty())
        return j;
    const bool exception = frame.size() >= 2 && at(frame, 1) == (request.function | kExceptionFlag);
    const int length = replyLength(request, frame);
    if (frame.size() < length) {
        j.verdict = Verdict::Short;
        return j;
    }
    // The CRC first: a damaged frame says nothing about station or function.
    if (!CheckCRC(frame, static_cast<qint16>(length))) {
        j.verdict = Verdict::BadCrc;
        return j;
    }
    if (at(frame, 0) != request.station)
        j.verdict = Verdict::OtherStation;
    else if (exception) {
        j.verdict = Verdict::Exception;
        j.exceptionCode = at(frame, 2);
    } else if (at(frame, 1) != request.function)
        j.verdict = Verdict::OtherFunction;
    else if (request.function == Request::ReadHolding && at(frame, 2) != 2 * request.word)
        j.verdict = Verdict::ByteCount;
    else if (request.function == Request::WriteSingle && !frame.startsWith(request.pdu()))
        j.verdict = Verdict::Echo;
    else if (frame.size() > length)
        j.verdict = Verdict::Long;
    else {
        j.verdict = Verdict::Ok;
        if (request.function == Request::ReadHolding) {
            j.values.resize(request.word);
            for (int i = 0; i < request.word; ++i)
                j.values[i] =
                    static_cast<quint16>(at(frame, kReadHead + 2 * i) << 8 | at(frame, kReadHead + 2 * i + 1));
        }
    }
    return j;
}

QString verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Ok: return QStringLiteral("valid reply");
    case Verdict::Silent: return QStringLiteral("timed out");
    case Verdict::Short: return QStringLiteral("short reply");
    case Verdict::BadCrc: return QStringLiteral("bad CRC");
    case Verdict::OtherStation: return QStringLiteral("reply from another station");
    case Verdict::OtherFunction: return QStringLiteral("reply to another function");
    case Verdict::Exception: return QStringLiteral("exception");
    case Verdict::ByteCount: return QStringLiteral("wrong byte count");
    case Verdict::Echo: return QStringLiteral("write echoed another address or value");
    case Verdict::Long: return QStringLiteral("bytes beyond the reply");
    case Verdict::Late: return QStringLiteral("the reply came after the wait");
    case Verdict::NotModbus: return QStringLiteral("not a Modbus TCP reply");
    case Verdict::Invalid: return QStringLiteral("invalid reply");
    case Verdict::InDoubt: return QStringLiteral("an answer to an earlier request may still come");
    }
    return {};
}

QByteArray frameText(const QByteArray &bytes, char open, char close)
{
    QByteArray text;
    text.reserve(bytes.size() * 4);
    for (char b : bytes) {
        text += open;
        text += QByteArray::number(static_cast<quint8>(b), 16).rightJustified(2, '0').toUpper();
        text += close;
    }
    return text;
}

} // namespace Rtu
