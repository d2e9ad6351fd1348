#include "ModuleReplies.h"

#include "FrameCodec.h"

namespace Module {

namespace {

enum class Conv {
    SignedFault,  // signed tenths; the raw -2048 marks a failed sensor
    Signed,       // signed tenths
    Unsigned,     // decimal digits of the 16-bit word
    WordIndex,    // selection index from the whole word
    LowByteIndex, // selection index from the low byte
    SensorIndex,  // selection index from the sensor code in the low byte
};

struct Step {
    Field field;
    int at; // position of the high byte; the low byte follows
    Conv conv;
};

struct KindRow {
    qint32 kind;
    QVector<Step> steps;
};

// Replies carry address, function, byte count, then the registers from byte 3.
const QVector<KindRow> &table()
{
    static const QVector<KindRow> rows{
        {Reply::CH1, {{Field::CH1, 3, Conv::SignedFault}}},
        {Reply::CH2, {{Field::CH2, 3, Conv::SignedFault}}},
        {Reply::BothChannels, {{Field::CH1, 3, Conv::SignedFault}, {Field::CH2, 5, Conv::SignedFault}}},
        {Reply::ModuleTemp, {{Field::NtcTemp, 3, Conv::SignedFault}}},
        {Reply::RandomId, {{Field::random_ID, 3, Conv::Unsigned}}},
        {Reply::OutputMode, {{Field::DAC_MODE, 3, Conv::WordIndex}}},
        {Reply::FullScale, {{Field::DAC_FULL, 3, Conv::Signed}}},
        {Reply::UpperLimit, {{Field::ADCOUT1_H, 3, Conv::Signed}}},
        {Reply::LowerLimit, {{Field::ADCOUT1_L, 3, Conv::Signed}}},
        {Reply::Offset1, {{Field::just1, 3, Conv::Signed}}},
        {Reply::Offset2, {{Field::just2, 3, Conv::Signed}}},
        {Reply::BothOffsets, {{Field::just1, 3, Conv::Signed}, {Field::just2, 5, Conv::Signed}}},
        {Reply::SensorType, {{Field::sensor_type, 3, Conv::SensorIndex}}},
        {Reply::StopBits, {{Field::usart_stop, 3, Conv::LowByteIndex}}},
        {Reply::Parity, {{Field::usart_PS, 3, Conv::LowByteIndex}}},
    };
    return rows;
}

constexpr float kFaultValue = -2048.0f;

} // namespace

bool replyPassesGates(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() > 0x7FFF)
        return false;
    return CheckCRC(bytes, static_cast<qint16>(bytes.size()));
}

QVector<FieldUpdate> decodeReply(qint32 replyKind, const QByteArray &bytes, float &ReplyValue, const QLocale &locale)
{
    QVector<FieldUpdate> out;
    if (bytes.size() >= 2 && (static_cast<quint8>(bytes[1]) & 0x80))
        return out;

    const KindRow *row = nullptr;
    for (const KindRow &r : table())
        if (r.kind == replyKind)
            row = &r;
    if (!row)
        return out;

    for (const Step &s : row->steps) {
        // The register's two bytes must lie before the CRC.
        if (bytes.size() < s.at + 2 + 2)
            continue;
        const quint8 hi = static_cast<quint8>(bytes[s.at]);
        const quint8 lo = static_cast<quint8>(bytes[s.at + 1]);
        FieldUpdate u{s.field, QString(), -1};
        switch (s.conv) {
        case Conv::SignedFault:
        case Conv::Signed:
            byte_to_Integer(ReplyValue, hi, lo);
            u.text = (s.conv == Conv::SignedFault && ReplyValue == kFaultValue) ? QStringLiteral("错误")
                                                                                 : signedValueText(ReplyValue, locale);
            break;
        case Conv::Unsigned:
            u.text = QString::number(hi * 256 + lo);
            break;
        case Conv::WordIndex:
        case Conv::LowByteIndex: {
            u.index = s.conv == Conv::WordIndex ? hi * 256 + lo : lo;
            // An index the list does not have is not set.
            if (u.index >= listEntries(s.field).size())
                continue;
            break;
        }
        case Conv::SensorIndex: {
            qint16 index = -1;
            type_to_ListIndex(lo, index);
            u.index = index; // an unlisted code clears the selection
            break;
        }
        }
        out << u;
    }
    return out;
}

} // namespace Module
