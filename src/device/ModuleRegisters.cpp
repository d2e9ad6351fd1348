#include "ModuleRegisters.h"

#include <array>
#include <cmath>

namespace Module {

namespace {

struct FieldRow {
    Field field;
    const char *name;
    bool list;
};

constexpr FieldRow kFields[] = {
    {Field::CH1, "CH1", false},
    {Field::CH2, "CH2", false},
    {Field::NtcTemp, "NtcTemp", false},
    {Field::just1, "just1", false},
    {Field::just2, "just2", false},
    {Field::sensor_type, "sensor_type", true},
    {Field::ADCOUT1_H, "ADCOUT1_H", false},
    {Field::ADCOUT1_L, "ADCOUT1_L", false},
    {Field::DACOUTDATA, "DACOUTDATA", false},
    {Field::DAC_MODE, "DAC_MODE", true},
    {Field::DAC_FULL, "DAC_FULL", false},
    {Field::DACch, "DACch", true},
    {Field::fhGPRSaddr, "fhGPRSaddr", false},
    {Field::bt, "bt", true},
    {Field::usart_PS, "usart_PS", true},
    {Field::usart_stop, "usart_stop", true},
    {Field::random_ID, "random_ID", false},
};

const FieldRow &row(Field f)
{
    for (const FieldRow &r : kFields)
        if (r.field == f)
            return r;
    return kFields[0];
}

// Sensor types in the order of the list sensor_type; the codes are not
// contiguous (thermocouples 0x10..0x17, RES 0x1E).
struct SensorRow {
    const char *entry;
    quint8 code;
};
constexpr std::array<SensorRow, 11> kSensorTypes{{
    {"PT100", 0x00},
    {"PT1000", 0x01},
    {"K", 0x10},
    {"J", 0x11},
    {"R", 0x12},
    {"S", 0x13},
    {"T", 0x14},
    {"E", 0x15},
    {"B", 0x16},
    {"N", 0x17},
    {"RES", 0x1E},
}};

QStringList sensorEntries()
{
    QStringList out;
    for (const SensorRow &r : kSensorTypes)
        out << QString::fromLatin1(r.entry);
    return out;
}

} // namespace

QString fieldName(Field f) { return QString::fromLatin1(row(f).name); }
bool isList(Field f) { return row(f).list; }

const QStringList &listEntries(Field f)
{
    static const QStringList none;
    static const QStringList sensor = sensorEntries();
    static const QStringList dacMode{QStringLiteral("0~20MA/0~10V"), QStringLiteral("4~20MA/2~10V")};
    static const QStringList channel{QStringLiteral("CH1"), QStringLiteral("CH2")};
    static const QStringList parity{QStringLiteral("NONE"), QStringLiteral("ODD"), QStringLiteral("EVEN")};
    static const QStringList stop{QStringLiteral("1.0"), QStringLiteral("1.5"), QStringLiteral("2.0")};
    static const QStringList baud{QStringLiteral("300"),   QStringLiteral("600"),   QStringLiteral("1200"),
                                  QStringLiteral("2400"),  QStringLiteral("4800"),  QStringLiteral("9600"),
                                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("43000"),
                                  QStringLiteral("56000"), QStringLiteral("57600"), QStringLiteral("115200")};
    switch (f) {
    case Field::sensor_type: return sensor;
    case Field::DAC_MODE: return dacMode;
    case Field::DACch: return channel;
    case Field::usart_PS: return parity;
    case Field::usart_stop: return stop;
    case Field::bt: return baud;
    default: return none;
    }
}

quint16 parseDebugValue(const QString &text, quint16 fallback)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok, 16);
    return ok && v <= 0xFFFF ? static_cast<quint16>(v) : fallback;
}

void ListIndex_to_type(quint8 intype, quint8 &outData)
{
    if (intype < kSensorTypes.size())
        outData = kSensorTypes[intype].code;
}

void type_to_ListIndex(quint8 intype, qint16 &outData)
{
    outData = -1;
    for (size_t i = 0; i < kSensorTypes.size(); ++i)
        if (kSensorTypes[i].code == intype)
            outData = static_cast<qint16>(i);
}

void byte_to_Integer(float &Nums, quint8 a, quint8 B)
{
    int v = a * 256 + B;
    if (a & 0x80)
        v -= 65536;
    Nums = static_cast<float>(v);
}

QString bytePair(qint32 n)
{
    // Two's complement hex of the 32-bit number; its last two digits.
    return (QStringLiteral("00") + QString::number(static_cast<quint32>(n), 16).toUpper()).right(2);
}

QString wordPairs(qint32 n)
{
    const quint16 w = static_cast<quint16>(n);
    return bytePair(w >> 8) + QLatin1Char(' ') + bytePair(w & 0xFF);
}

std::optional<qint32> readRegisterValue(const QString &text, const QLocale &locale, double scale)
{
    bool ok = false;
    const double typed = locale.toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    // nearbyint follows the default rounding mode: nearest, halves to even.
    const double r = std::nearbyint(typed * scale);
    if (!(r >= -32768.0 && r <= 32767.0))
        return std::nullopt;
    return static_cast<qint32>(r);
}

QString signedValueText(float raw, const QLocale &locale)
{
    QLocale loc = locale;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);
    const float tenth = raw / 10.0f;
    return loc.toString(tenth, 'g', 7);
}

} // namespace Module
