#include "RegisterTable.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace Module {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
const char *const kDegrees = "\u00B0C";

// Ranges as the window's tooltips name them.
constexpr double kOffsetMin = -12.8, kOffsetMax = 12.7;
constexpr double kLimitMin = -3276.8, kLimitMax = 3276.7;
constexpr double kOutputMin = 0, kOutputMax = 4000;

} // namespace

const QVector<Register> &registers()
{
    using E = Encoding;
    // name, address, encoding, read, write, fault, line, unit, min, max, range text, window field, help
    static const QVector<Register> rows{
        {"ch1", Reg::Ch1Temp, E::Tenths, true, false, true, false, kDegrees, -kNoLimit, kNoLimit, "", Field::CH1,
         "channel 1 temperature"},
        {"ch2", Reg::Ch2Temp, E::Tenths, true, false, true, false, kDegrees, -kNoLimit, kNoLimit, "", Field::CH2,
         "channel 2 temperature"},
        {"module_temp", Reg::ModuleTemp, E::Tenths, true, false, true, false, kDegrees, -kNoLimit, kNoLimit, "",
         Field::NtcTemp, "module temperature (thermocouple cold junction)"},
        {"sensor_type", Reg::SensorType, E::SensorCode, true, true, false, false, "", 0, 0, "", Field::sensor_type,
         "sensor type of both channels"},
        {"offset1", Reg::Offset1, E::Tenths, true, true, false, false, kDegrees, kOffsetMin, kOffsetMax, "-12.8~12.7",
         Field::just1, "offset added to channel 1"},
        {"offset2", Reg::Offset2, E::Tenths, true, true, false, false, kDegrees, kOffsetMin, kOffsetMax, "-12.8~12.7",
         Field::just2, "offset added to channel 2"},
        {"out1.mode", Reg::OutputModeBase, E::WordIndex, true, true, false, false, "", 0, 0, "", Field::DAC_MODE,
         "output 1 range"},
        {"out1.upper", Reg::UpperLimitBase, E::Tenths, true, true, false, false, kDegrees, kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::ADCOUT1_H, "temperature at the top of output 1"},
        {"out1.lower", Reg::LowerLimitBase, E::Tenths, true, true, false, false, kDegrees, kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::ADCOUT1_L, "temperature at the bottom of output 1"},
        {"out1.fullscale", Reg::FullScaleBase, E::Plain, true, true, false, false, "", kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::DAC_FULL, "full-scale correction of output 1 (register integer)"},
        {"out1.value", Reg::OutputValueBase, E::Plain, false, true, false, false, "", kOutputMin, kOutputMax, "0~4000",
         Field::DACOUTDATA, "drive output 1 directly"},
        {"out2.mode", Reg::OutputModeBase + 1, E::WordIndex, true, true, false, false, "", 0, 0, "", Field::DAC_MODE,
         "output 2 range"},
        {"out2.upper", Reg::UpperLimitBase + 1, E::Tenths, true, true, false, false, kDegrees, kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::ADCOUT1_H, "temperature at the top of output 2"},
        {"out2.lower", Reg::LowerLimitBase + 1, E::Tenths, true, true, false, false, kDegrees, kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::ADCOUT1_L, "temperature at the bottom of output 2"},
        {"out2.fullscale", Reg::FullScaleBase + 1, E::Plain, true, true, false, false, "", kLimitMin, kLimitMax,
         "-3276.8~3276.7", Field::DAC_FULL, "full-scale correction of output 2 (register integer)"},
        {"out2.value", Reg::OutputValueBase + 1, E::Plain, false, true, false, false, "", kOutputMin, kOutputMax,
         "0~4000", Field::DACOUTDATA, "drive output 2 directly"},
        {"random_id", Reg::RandomId, E::Unsigned, true, false, false, false, "", 0, 0, "", Field::random_ID,
         "hardware random number of the module"},
        {"station", Reg::StationAddress, E::Unsigned, true, true, false, true, "", 1, 247, "1~247", Field::fhGPRSaddr,
         "the module's station address"},
        {"baud", Reg::BaudIndex, E::ByteIndex, true, true, false, true, "", 0, 0, "", Field::bt,
         "the module's line rate"},
        {"parity", Reg::Parity, E::ByteIndex, true, true, false, true, "", 0, 0, "", Field::usart_PS,
         "the module's parity"},
        {"stop_bits", Reg::StopBits, E::ByteIndex, true, true, false, true, "", 0, 0, "", Field::usart_stop,
         "the module's stop bits"},
    };
    return rows;
}

const Register *findRegister(const QString &name)
{
    for (const Register &r : registers())
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

QStringList fieldNames(bool readable, bool writable)
{
    QStringList out;
    for (const Register &r : registers())
        if ((!readable || r.readable) && (!writable || r.writable))
            out << QString::fromLatin1(r.name);
    return out;
}

const QVector<int> &moduleRates()
{
    // The list bt of the window, in register order.
    static const QVector<int> rates = [] {
        QVector<int> out;
        for (const QString &entry : listEntries(Field::bt))
            out << entry.toInt();
        return out;
    }();
    return rates;
}

QStringList valueNames(const Register &r)
{
    switch (r.windowField) {
    case Field::sensor_type:
        return listEntries(Field::sensor_type);
    case Field::DAC_MODE:
        return {QStringLiteral("0-20mA/0-10V"), QStringLiteral("4-20mA/2-10V")};
    case Field::usart_PS:
        return {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};
    case Field::usart_stop:
        return {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
    case Field::bt: {
        QStringList out;
        for (int rate : moduleRates())
            out << QString::number(rate);
        return out;
    }
    default:
        return {};
    }
}

namespace {

QString rangeMessage(const Register &r, const QString &text)
{
    const QString unit = QString::fromUtf8(r.unit);
    return QStringLiteral("%1 takes %2%3, not %4")
        .arg(QLatin1String(r.name), QString::fromLatin1(r.rangeText).replace(QLatin1Char('~'), QStringLiteral(" to ")),
             unit.isEmpty() ? QString() : QLatin1Char(' ') + unit, text.trimmed());
}

// Index of text among the list's names: case-insensitive, with the window's
// spellings ("4~20MA/2~10V", "1.0") and, for the output mode, its index.
int listIndex(const Register &r, const QString &text)
{
    const QStringList names = valueNames(r);
    const QString t = text.trimmed();
    for (int i = 0; i < names.size(); ++i)
        if (t.compare(names[i], Qt::CaseInsensitive) == 0)
            return i;
    const QStringList window = listEntries(r.windowField);
    for (int i = 0; i < window.size(); ++i)
        if (t.compare(window[i], Qt::CaseInsensitive) == 0)
            return i;
    if (r.windowField == Field::DAC_MODE && (t == QLatin1String("0") || t == QLatin1String("1")))
        return t.toInt();
    if (r.windowField == Field::usart_stop && t == QLatin1String("2.0"))
        return 2;
    return -1;
}

} // namespace

Encoded encodeValue(const Register &r, const QString &text)
{
    const QString name = QString::fromLatin1(r.name);
    switch (r.encoding) {
    case Encoding::WordIndex:
    case Encoding::ByteIndex:
    case Encoding::SensorCode: {
        const int index = listIndex(r, text);
        if (index < 0)
            return {std::nullopt, QStringLiteral("%1 takes one of %2, not \"%3\"")
                                      .arg(name, valueNames(r).join(QStringLiteral(", ")), text)};
        if (r.windowField == Field::bt && index == kBtUnsupportedIndex)
            return {std::nullopt, QStringLiteral("baud %1 cannot be used on the PC side; the window refuses it too")
                                      .arg(text)};
        quint8 code = static_cast<quint8>(index);
        if (r.encoding == Encoding::SensorCode)
            ListIndex_to_type(code, code);
        return {code, QString()};
    }
    case Encoding::Tenths:
    case Encoding::Plain:
    case Encoding::Unsigned: {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double typed = c.toDouble(text.trimmed(), &ok);
        if (!ok || !std::isfinite(typed))
            return {std::nullopt, QStringLiteral("%1 takes a number, not \"%2\"").arg(name, text)};
        if (r.encoding != Encoding::Tenths && typed != std::floor(typed))
            return {std::nullopt, QStringLiteral("%1 takes a whole number, not \"%2\"").arg(name, text)};
        if (typed < r.min || typed > r.max)
            return {std::nullopt, rangeMessage(r, text)};
        const auto raw = readRegisterValue(text.trimmed(), c, r.encoding == Encoding::Tenths ? 10.0 : 1.0);
        if (!raw)
            return {std::nullopt, rangeMessage(r, text)};
        return {static_cast<quint16>(*raw), QString()};
    }
    }
    return {std::nullopt, QStringLiteral("%1 cannot be written").arg(name)};
}

Decoded decodeValue(const Register &r, quint16 raw)
{
    Decoded d;
    const qint16 sraw = static_cast<qint16>(raw);
    switch (r.encoding) {
    case Encoding::Tenths:
        if (r.fault && sraw == kFaultRaw) {
            d.fault = true;
            d.text = QStringLiteral("fault");
            return d;
        }
        d.numeric = true;
        d.number = sraw / 10.0;
        d.text = signedValueText(static_cast<float>(sraw), QLocale::c());
        return d;
    case Encoding::Plain:
        d.numeric = true;
        d.number = sraw;
        d.text = QString::number(sraw);
        return d;
    case Encoding::Unsigned:
        d.numeric = true;
        d.number = raw;
        d.text = QString::number(raw);
        return d;
    case Encoding::WordIndex:
    case Encoding::ByteIndex:
    case Encoding::SensorCode: {
        int index = r.encoding == Encoding::WordIndex ? raw : (raw & 0xFF);
        if (r.encoding == Encoding::SensorCode) {
            qint16 i = -1;
            type_to_ListIndex(static_cast<quint8>(raw & 0xFF), i);
            index = i;
        }
        const QStringList names = valueNames(r);
        if (index < 0 || index >= names.size()) {
            d.known = false;
            d.text = QStringLiteral("unknown (%1)").arg(raw);
            return d;
        }
        d.text = names[index];
        if (r.windowField == Field::bt || r.windowField == Field::usart_stop) {
            d.numeric = true;
            d.number = names[index].toDouble();
        }
        return d;
    }
    }
    return d;
}

quint16 comparableWord(const Register &r, quint16 raw)
{
    return (r.encoding == Encoding::ByteIndex || r.encoding == Encoding::SensorCode) ? (raw & 0xFF) : raw;
}

} // namespace Module
