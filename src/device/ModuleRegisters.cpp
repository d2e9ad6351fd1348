#include "ModuleRegisters.h"

#include <cmath>
#include <limits>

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

} // namespace

QString fieldName(Field f)
{
    return QString::fromLatin1(row(f).name);
}
bool isList(Field f)
{
    return row(f).list;
}

quint16 parseDebugValue(const QString &text, quint16 fallback)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok, 16);
    return ok && v <= 0xFFFF ? static_cast<quint16>(v) : fallback;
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
    if (!(r >= std::numeric_limits<qint16>::min() && r <= std::numeric_limits<qint16>::max()))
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
