#include "FrameCodec.h"

#include <array>

namespace {

// Table-driven CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF).
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = static_cast<quint16>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<quint16>((crc >> 1) ^ 0xA001u) : static_cast<quint16>(crc >> 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

quint16 crc16(const QByteArray &data, int count)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        const quint8 b = static_cast<quint8>(data[i]);
        crc = static_cast<quint16>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu]);
    }
    return crc;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Only the space character counts as a blank here; tabs and line breaks stay.
QString trimSpaces(const QString &s)
{
    int begin = 0;
    int end = s.size();
    while (begin < end && s[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && s[end - 1] == QLatin1Char(' '))
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH)
{
    if (Nums > Data.size())
        throw CodecError("CRC count exceeds the data length");
    const quint16 crc = crc16(Data, Nums > 0 ? Nums : 0);
    crcL = static_cast<quint8>(crc & 0xFFu);
    crcH = static_cast<quint8>(crc >> 8);
}

bool CheckCRC(const QByteArray &Data, qint16 Nums)
{
    if (Nums > Data.size())
        throw CodecError("CRC count exceeds the data length");
    if (Nums < 3)
        return false;
    quint8 lo = 0;
    quint8 hi = 0;
    GetCRC(Data, static_cast<qint16>(Nums - 2), lo, hi);
    return static_cast<quint8>(Data[Nums - 2]) == lo && static_cast<quint8>(Data[Nums - 1]) == hi;
}

QString GetHEXString(const QByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bData.size() * 3);
    for (int i = 0; i < bData.size(); ++i) {
        const quint8 b = static_cast<quint8>(bData[i]);
        if (i > 0)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter)
{
    if (Delimiter.isEmpty())
        throw CodecError("empty delimiter");
    const QStringList parts = trimSpaces(inHexString).split(Delimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QByteArray out;
    out.reserve(parts.size());
    for (const QString &part : parts) {
        if (part.isEmpty())
            throw CodecError("empty hex part");
        int value = 0;
        for (QChar c : part) {
            const int d = hexDigit(c);
            if (d < 0)
                throw CodecError("not a hex digit");
            value = value * 16 + d;
            if (value > 0xFF)
                throw CodecError("hex part above FF");
        }
        out.append(static_cast<char>(value));
    }
    return out;
}

QByteArray BuildFrame(const QString &requestText)
{
    QByteArray frame = GetByteArrForHexString(requestText, QStringLiteral(" "));
    const int n = frame.size();
    if (n > 0x7FFF - 2)
        throw CodecError("request too long");
    quint8 lo = 0;
    quint8 hi = 0;
    GetCRC(frame, static_cast<qint16>(n), lo, hi);
    frame.append(static_cast<char>(lo));
    frame.append(static_cast<char>(hi));
    return frame;
}

QVector<qint32> ParseLongList(const QString &text)
{
    QVector<qint32> out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qint32 v = part.trimmed().toInt(&ok, 10);
        if (!ok)
            throw CodecError("not a decimal integer");
        out.append(v);
    }
    return out;
}
