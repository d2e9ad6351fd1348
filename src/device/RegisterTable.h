#pragma once
// The module's registers as one table: address, encoding, unit, the range the
// window's tooltip names, whether it is read, written or both. The window's
// button plans and vk83ctl both take their register facts from here; the
// value texts here are the command line's (English, lower case names), the
// window keeps its own list entries in ModuleRegisters.

#include "ModuleRegisters.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

namespace Module {

// Register addresses. A per-output register has one address per channel:
// base + channel index (0 for output 1, 1 for output 2).
namespace Reg {
constexpr quint16 StationAddress = 0x0001;
constexpr quint16 BaudIndex = 0x0003;
constexpr quint16 ModuleTemp = 0x0005;
constexpr quint16 SensorType = 0x0007;
constexpr quint16 StopBits = 0x0008;
constexpr quint16 Parity = 0x0009;
constexpr quint16 RandomId = 0x0021;
constexpr quint16 Ch1Temp = 0x0028;
constexpr quint16 Ch2Temp = 0x0029;
constexpr quint16 DebugMode = 0x010A;
constexpr quint16 Offset1 = 0x017C;
constexpr quint16 Offset2 = 0x017D;
constexpr quint16 OutputValueBase = 0x01A4;
constexpr quint16 FullScaleBase = 0x01B8;
constexpr quint16 UpperLimitBase = 0x021C;
constexpr quint16 LowerLimitBase = 0x0230;
constexpr quint16 OutputModeBase = 0x0244;
} // namespace Reg

// The raw value -2048 in a temperature register marks a failed sensor.
constexpr qint16 kFaultRaw = -2048;

enum class Encoding {
    Tenths,     // signed tenths of the unit
    Plain,      // signed integer, no scaling
    Unsigned,   // 16-bit unsigned integer
    WordIndex,  // list index in the whole word
    ByteIndex,  // list index in the low byte
    SensorCode, // sensor type code in the low byte
};

struct Register {
    const char *name;  // field name on the command line
    quint16 address;
    Encoding encoding;
    bool readable;
    bool writable;
    bool fault;        // the raw -2048 is a fault, not a value
    bool line;         // one of the module's own line settings
    const char *unit;  // "°C" or empty
    double min, max;   // accepted written values, in the field's unit
    const char *rangeText; // the range as the window's tooltip names it
    Field windowField; // the window's field showing the register
    const char *help;  // one line for --help
};

// Every field in the order vk83ctl reads and prints them.
const QVector<Register> &registers();
// By field name (exact, lower case); nullptr when there is none.
const Register *findRegister(const QString &name);
QStringList fieldNames(bool readable, bool writable);

// Names of the values of a list field, in register order (empty otherwise):
// the baud rates, parity, stop bits, output modes, sensor types.
QStringList valueNames(const Register &r);

// A value as the user gives it on the command line or in a profile ("12.5",
// "PT1000", "4-20mA/2-10V", "1", "9600") to the register's raw word. nullopt
// with a message naming what is wrong: no number, not in the list, outside
// the range. Numbers are read with a dot as decimal separator and rounded as
// the window rounds them (nearest, halves to even).
struct Encoded {
    std::optional<quint16> raw;
    QString error;
};
Encoded encodeValue(const Register &r, const QString &text);

// What a register word means. A fault or a code outside the list gives no
// value; text then says "fault" or "unknown (code)".
struct Decoded {
    bool fault = false;
    bool known = true;      // false: a list code that has no name
    double number = 0;      // the value, for numeric fields and baud/stop bits
    bool numeric = false;   // the value is a number (else a name)
    QString text;           // as printed for people: "25.3", "PT100", "fault"
};
Decoded decodeValue(const Register &r, quint16 raw);

// The word a register must read back after raw was written to it: the same,
// except for the list fields that keep only the low byte.
quint16 comparableWord(const Register &r, quint16 raw);

// Rates the module's baud register can hold, in register order.
const QVector<int> &moduleRates();

} // namespace Module
