#pragma once
// Modbus RTU framing: hex text <-> bytes, CRC-16/MODBUS, request frames.
// Pure functions on their arguments; no I/O, no clock.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <stdexcept>

// Raised for malformed hex text, a malformed number list, or a count larger
// than the byte array it refers to. No caller in the tool passes such input;
// the fuzz targets and the simulated module do.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A register word as Modbus carries it, high byte first: read at byte at of
// b (which must hold two bytes there), or appended to b.
inline quint16 ReadWord(const QByteArray &b, int at)
{
    return static_cast<quint16>(static_cast<quint8>(b[at]) << 8 | static_cast<quint8>(b[at + 1]));
}
inline void AppendWord(QByteArray &b, quint16 w)
{
    b.append(static_cast<char>(w >> 8)).append(static_cast<char>(w & 0xFF));
}

// CRC of the first Nums bytes of Data. Nums <= 0 processes nothing (FF FF).
// Throws CodecError when Nums exceeds Data's length.
void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH);

// True when the first Nums bytes end with the CRC of the bytes before them.
// Nums < 3 is false. Throws CodecError when Nums exceeds Data's length.
bool CheckCRC(const QByteArray &Data, qint16 Nums);

// "00 0A FF": two upper-case digits per byte, single blanks; empty for no bytes.
QString GetHEXString(const QByteArray &bData);

// Blanks at both ends are dropped, the rest is split at every Delimiter and
// each part must be 1+ hex digits worth 0..0xFF. Any bad part (empty parts
// included, so empty text fails too) throws CodecError.
QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter);

// Request text ("00 03 00 00 00 05") to a frame with its CRC appended low byte
// first. Throws CodecError on malformed text.
QByteArray BuildFrame(const QString &requestText);

// "300,600" -> {300, 600}. Throws CodecError on a part that is no 32-bit
// decimal integer.
QVector<qint32> ParseLongList(const QString &text);
