#include "ModuleReplies.h"

#include "FrameCodec.h"
#include "RegisterTable.h"

#include <QCoreApplication>

#include <limits>

namespace Module {

namespace {

// Each reply kind fills the window field of its register, or of the register
// and the one read with it; the register's row says how the word is shown.
struct KindRow {
    qint32 kind;
    quint16 reg;
    bool pair;
};

const QVector<KindRow> &table()
{
    constexpr bool kPair = true, kAlone = false;
    static const QVector<KindRow> rows{
        {Reply::CH1, Reg::Ch1Temp, kAlone},
        {Reply::CH2, Reg::Ch2Temp, kAlone},
        {Reply::BothChannels, Reg::Ch1Temp, kPair},
        {Reply::ModuleTemp, Reg::ModuleTemp, kAlone},
        {Reply::RandomId, Reg::RandomId, kAlone},
        {Reply::OutputMode, Reg::OutputModeBase, kAlone},
        {Reply::FullScale, Reg::FullScaleBase, kAlone},
        {Reply::UpperLimit, Reg::UpperLimitBase, kAlone},
        {Reply::LowerLimit, Reg::LowerLimitBase, kAlone},
        {Reply::Offset1, Reg::Offset1, kAlone},
        {Reply::Offset2, Reg::Offset2, kAlone},
        {Reply::BothOffsets, Reg::Offset1, kPair},
        {Reply::SensorType, Reg::SensorType, kAlone},
        {Reply::StopBits, Reg::StopBits, kAlone},
        {Reply::Parity, Reg::Parity, kAlone},
    };
    return rows;
}

// Replies carry address, function, byte count, then the registers.
constexpr int kFirstRegisterAt = 3;
constexpr int kRegisterBytes = 2;
constexpr int kCrcBytes = 2;
constexpr quint8 kExceptionBit = 0x80;

} // namespace

bool replyPassesGates(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() > std::numeric_limits<qint16>::max())
        return false;
    return CheckCRC(bytes, static_cast<qint16>(bytes.size()));
}

QVector<FieldUpdate> decodeReply(qint32 replyKind, const QByteArray &bytes, float &ReplyValue, const QLocale &locale)
{
    QVector<FieldUpdate> out;
    if (bytes.size() >= 2 && (static_cast<quint8>(bytes[1]) & kExceptionBit))
        return out;

    const KindRow *row = nullptr;
    for (const KindRow &r : table())
        if (r.kind == replyKind)
            row = &r;
    if (!row)
        return out;

    QVector<const Register *> regs{registerAt(row->reg)};
    if (row->pair)
        regs << registerAt(static_cast<quint16>(row->reg + 1));
    int at = kFirstRegisterAt;
    for (const Register *reg : regs) {
        const int pos = at;
        at += kRegisterBytes;
        // The register's two bytes must lie before the CRC.
        if (bytes.size() < pos + kRegisterBytes + kCrcBytes)
            continue;
        const quint8 hi = static_cast<quint8>(bytes[pos]);
        const quint8 lo = static_cast<quint8>(bytes[pos + 1]);
        FieldUpdate u{reg->windowField, QString(), -1};
        const Encoding shown = reg->windowShowsTenths ? Encoding::Tenths : reg->encoding;
        switch (shown) {
        case Encoding::Tenths:
            byte_to_Integer(ReplyValue, hi, lo);
            u.text = (reg->fault && ReplyValue == kFaultRaw) ? QCoreApplication::translate("Module", "错误")
                                                             : signedValueText(ReplyValue, locale);
            break;
        case Encoding::Plain:
            byte_to_Integer(ReplyValue, hi, lo);
            u.text = QString::number(static_cast<qint32>(ReplyValue));
            break;
        case Encoding::Unsigned: u.text = QString::number(quint16(hi << 8 | lo)); break;
        case Encoding::WordIndex:
        case Encoding::ByteIndex:
            u.index = indexOfCode(*reg, shown == Encoding::WordIndex ? quint16(hi << 8 | lo) : quint16(lo));
            // An index the list does not have is not set.
            if (u.index < 0)
                continue;
            break;
        case Encoding::ByteCode:
            u.index = indexOfCode(*reg, lo); // an unlisted code clears the selection
            break;
        }
        out << u;
    }
    return out;
}

} // namespace Module
