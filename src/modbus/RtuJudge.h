#pragma once
// Modbus RTU requests and the one judge of their replies, whatever carried
// them (vk83ctl's links, the window's live readings): a reply is a value only
// when it is the answer to the request just sent (station, function, byte
// count, the echoed address and value of a write, and on a byte stream its
// CRC). Pure functions on bytes.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Rtu {

struct Request {
    enum : quint8 { ReadHolding = 0x03, WriteSingle = 0x06 };
    quint8 station = 0;
    quint8 function = ReadHolding;
    quint16 address = 0;
    quint16 word = 0; // the count of a read, the value of a write

    static Request read(int station, quint16 address, int count);
    static Request write(int station, quint16 address, quint16 value);
    // Station, function, address and word: the frame without its CRC.
    QByteArray pdu() const;
    // The RTU frame, CRC appended low byte first.
    QByteArray frame() const;
    // Bytes of the whole RTU reply it calls for.
    int replySize() const;
};

enum class Verdict {
    Ok,
    Silent,        // nothing came
    Short,         // less than a whole reply
    BadCrc,
    OtherStation,
    OtherFunction, // neither the request's function nor its exception
    Exception,     // the module refused: exceptionCode says why
    ByteCount,     // a read's byte count is not what was asked
    Echo,          // a write's echo names another address or value
    Long,          // bytes beyond the reply
    Late,          // nothing within the wait, then an answer after it (passed over)
    NotModbus,     // from a Modbus TCP gateway: no Modbus reply at all
    Invalid,       // bytes the framing could not take as a reply
    InDoubt,       // a reply of the right shape while an earlier request's answer may still come
};

// Exception codes a Modbus TCP gateway answers with for a module it could
// not reach: no path to its station, or the station did not answer.
enum : quint8 { kGatewayPathUnavailable = 0x0A, kGatewayTargetFailed = 0x0B };

struct Judgement {
    Verdict verdict = Verdict::Silent;
    int exceptionCode = 0;
    QVector<quint16> values; // a read's words, when Ok
    bool ok() const { return verdict == Verdict::Ok; }
};

// frame: the RTU reply as received, CRC included.
Judgement judge(const Request &request, const QByteArray &frame);

// How many bytes the reply to request takes, judging from its first bytes:
// an exception is 5, a read the length its byte count says. A byte stream
// is read until this many have come (or the wait ends).
int replyLength(const Request &request, const QByteArray &head);

// "bad CRC", "reply from another station", ... as vk83ctl's messages say it.
QString verdictText(Verdict v);

// A frame as hex in libmodbus's notation, each byte between open and close:
// "[00][03][00][28]..." for what is sent, "<00><03>..." for what came back.
QByteArray frameText(const QByteArray &bytes, char open, char close);

} // namespace Rtu
