#pragma once
// The module's registers as one table, one row per field, carrying all there
// is to know about it: address, whether it is read alone or with the next
// register, its encoding, unit, the range the window's tooltip names, its
// list of values (code, the window's list text, vk83ctl's name, what a PC
// line can do with a rate), whether it is one of the module's line settings
// and whether it belongs to a measurement profile. The window's buttons, its
// reply decoding and its list items, and vk83ctl's commands, names and help
// all take their facts from here.

#include "BaudTable.h"
#include "ModuleRegisters.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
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

// How a register word holds its value; one type for the window's requests,
// its reply decoding and vk83ctl.
enum class Encoding {
    Tenths,    // signed tenths of the unit
    Plain,     // signed integer, no scaling
    Unsigned,  // 16-bit unsigned integer (the window writes it as number div 256, number mod 256)
    WordIndex, // list code in the whole word; a code past the list is left unset
    ByteIndex, // list code in the low byte; a code past the list is left unset
    ByteCode,  // list code in the low byte, looked up among the values; an unknown one clears the selection
};

// One entry of a list field.
struct ListValue {
    quint16 code;    // what the register holds
    QString caption; // the window's list text
    QString name;    // vk83ctl's name
    HostUse host = HostUse::Open; // for a rate: what a PC line can do with it
};

// Row flags.
enum RowFlag : unsigned {
    Read = 1u << 0,
    Write = 1u << 1,
    FaultMark = 1u << 2,     // the raw kFaultRaw is a fault, not a value
    LineSetting = 1u << 3,   // one of the module's own line settings
    InProfile = 1u << 4,     // part of a measurement profile
    ReadsWithNext = 1u << 5, // the module serves it and the next register in one read
    WindowTenths = 1u << 6,  // the window shows the read-back in tenths whatever it writes
    CodeAsName = 1u << 7,    // vk83ctl also takes a value's code as its name
};

struct Register {
    Register(const char *name, quint16 address, Encoding encoding, unsigned flags, const char *unit, double min,
             double max, const char *rangeText, Field windowField, QVector<ListValue> values, const char *help);

    const char *name; // field name on the command line
    quint16 address;
    Encoding encoding;
    bool readable;
    bool writable;
    bool fault;
    bool line;
    bool profile;
    bool readsWithNext;
    bool windowShowsTenths;
    bool acceptsCode;
    const char *unit;  // "°C" or empty
    double min, max;   // accepted written values, in the field's unit
    const char *rangeText; // the range as the window's tooltip names it
    Field windowField; // the window's field showing the register
    QVector<ListValue> values; // a list field's values in the list's order; empty otherwise
    const char *help;  // one line for --help

    bool isList() const { return !values.isEmpty(); }
};

// Every field in the order vk83ctl reads and prints them.
const QVector<Register> &registers();
// By field name (exact, lower case); nullptr when there is none.
const Register *findRegister(const QString &name);
// By address; nullptr when there is none.
const Register *registerAt(quint16 address);
QStringList fieldNames(bool readable, bool writable);
// The fields of a measurement profile, in table order.
QStringList profileFieldNames();
// second is the register the module serves with first in one read.
bool readTogether(const Register &first, const Register &second);

// Names of the values of a list field, in list order (empty otherwise): the
// baud rates, parity, stop bits, output modes, sensor types.
QStringList valueNames(const Register &r);
// Those that may be written (the rate no host line runs at is left out).
QStringList writableValueNames(const Register &r);
// Those vk83ctl writes: of the rates, only those a PC port opens, so that the
// module stays within reach (the window also writes the one no PC port opens).
QStringList reachableValueNames(const Register &r);

// The window's list items of a field, from the rows given: the captions of
// the first row the field shows, or the output channels for DACch.
QStringList listEntries(const QVector<Register> &rows, Field f);
// The output channels of the per-output registers, in channel order.
const QVector<ListValue> &channels();

// Rates the module's baud register can hold, in register order.
const QVector<int> &moduleRates();
// Of those, the ones a PC port can open.
QVector<int> hostRates();
// The module's factory rate, and the module rates a PC port opens, tried from
// it upwards and then downwards (the common ones first).
constexpr int kFactoryRate = 9600;
QVector<int> scanRates();

// The two values of register 0x010A that switch the module's debug mode, kept
// in the settings (section Module) so another module generation needs no new
// build.
struct DebugValue {
    const char *name;     // vk83ctl's argument: "on", "off"
    const char *key;      // settings key
    quint16 fallback;     // the module's value when the settings name none
};
extern const char *const kDebugSection;
const DebugValue &debugValue(bool enter);
// The value to send: the settings' text for the key (getSetting(section, key,
// default text)), read as hex, or the fallback.
using SettingLookup = std::function<QString(const QString &, const QString &, const QString &)>;
quint16 debugWord(bool enter, const SettingLookup &getSetting);

// A value as the user gives it on the command line or in a profile ("12.5",
// "RES", "4-20mA/2-10V", "1", "9600") to the register's raw word. nullopt
// with a message naming what is wrong: no number, not in the list (a rate no
// PC port opens included), outside the range. Numbers are read with a dot as decimal separator and rounded as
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
    double number = 0;      // the value, for numeric fields and lists of numbers
    bool numeric = false;   // the value is a number (else a name)
    QString text;           // as printed for people: "25.3", "PT100", "fault"
};
Decoded decodeValue(const Register &r, quint16 raw);

// The word a register must read back after raw was written to it: the same,
// except for the list fields that keep only the low byte.
quint16 comparableWord(const Register &r, quint16 raw);

// The list index of a code read back (-1 when the list has no such code).
int indexOfCode(const Register &r, quint16 code);

} // namespace Module
