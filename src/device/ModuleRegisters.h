#pragma once
// The module's registers as the tool sees them: the window fields that show
// them, the lists whose selection indices are sent, the sensor type codes,
// the reply codes, and the encodings of typed numbers into register bytes.
// No widgets here; the window maps each Field to its control by name.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace Module {

// The window's fields that requests read or clear and replies fill, named as
// their controls. Text boxes and lists are told apart by isList().
enum class Field {
    CH1,
    CH2,
    NtcTemp,
    just1,
    just2,
    sensor_type,
    ADCOUT1_H,
    ADCOUT1_L,
    DACOUTDATA,
    DAC_MODE,
    DAC_FULL,
    DACch,
    fhGPRSaddr,
    bt,
    usart_PS,
    usart_stop,
    random_ID,
};

QString fieldName(Field f);
bool isList(Field f);
// Entries of a list field in the order the module numbers them (empty for a
// text box), from the register rows. A selection index is only valid below
// entries.size().
const QStringList &listEntries(Field f);

// ReplyKind: the reply the window awaits after a button.
namespace Reply {
constexpr qint32 AutoFind = -1;   // the scanner owns the replies
constexpr qint32 Ack = 0;         // write acknowledgement, not decoded
constexpr qint32 CH1 = 2;
constexpr qint32 CH2 = 3;
constexpr qint32 DebugAck = 4;
constexpr qint32 BothChannels = 6;
constexpr qint32 ModuleTemp = 8;
constexpr qint32 StationAddr = 9; // not decoded
constexpr qint32 BaudRate = 10;   // not decoded
constexpr qint32 RandomId = 11;
constexpr qint32 OutputMode = 21;
constexpr qint32 FullScale = 22;
constexpr qint32 UpperLimit = 29;
constexpr qint32 LowerLimit = 30;
constexpr qint32 Offset1 = 31;
constexpr qint32 Offset2 = 32;
constexpr qint32 BothOffsets = 35;
constexpr qint32 SensorType = 36;
constexpr qint32 StopBits = 50;
constexpr qint32 Parity = 51;
} // namespace Reply

// Hex text from the settings file ("5AA5", "0x5aa5"); anything that is not a
// 16-bit hex number gives the fallback.
quint16 parseDebugValue(const QString &text, quint16 fallback);

// What the window's list shows instead of an entry that must not be chosen
// (a rate no host line runs at gives way to the module's factory rate).
int guardedSelection(Field f, int index);

// Sensor type: selection index of sensor_type -> code in register 0x0007,
// from the sensor type row's values.
// An index outside the table leaves outData alone.
void ListIndex_to_type(quint8 intype, quint8 &outData);
// Code read back -> selection index; an unlisted code gives -1.
void type_to_ListIndex(quint8 intype, qint16 &outData);
// Two register bytes, high first, as a 16-bit two's complement value.
void byte_to_Integer(float &Nums, quint8 a, quint8 B);

// A number as the two hex digits of its lowest byte (28 -> "1C", -1 -> "FF").
QString bytePair(qint32 n);
// "hi lo" of a 16-bit value, e.g. 0x7FFF -> "7F FF".
QString wordPairs(qint32 n);

// A typed number in the user's format, taken to the nearest integer (halves to
// even) after multiplying by scale. Empty when the text is no number or the
// result does not fit a 16-bit register.
std::optional<qint32> readRegisterValue(const QString &text, const QLocale &locale, double scale);

// The text a signed register shows: raw / 10 in single precision, at most
// seven significant digits, no trailing zeros, no group separator.
QString signedValueText(float raw, const QLocale &locale);

} // namespace Module
