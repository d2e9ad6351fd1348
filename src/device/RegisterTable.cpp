#include "RegisterTable.h"

#include <QLocale>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Module {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
const char *const kDegrees = "\u00B0C";
const char *const kNoRange = "";

// Ranges as the window's tooltips name them.
constexpr double kOffsetMin = -12.8, kOffsetMax = 12.7;
constexpr double kLimitMin = -3276.8, kLimitMax = 3276.7;
constexpr double kOutputMin = 0, kOutputMax = 4000;
constexpr double kStationMin = 1, kStationMax = 247;
// A whole-number register read and written as its signed word, so that what
// vk83ctl reads (dump) it can write back (apply).
constexpr double kWordMin = -32768, kWordMax = 32767;
const char *const kOffsetRange = "-12.8~12.7";
const char *const kLimitRange = "-3276.8~3276.7";
const char *const kOutputRange = "0~4000";
const char *const kStationRange = "1~247";
const char *const kWordRange = "-32768~32767";

constexpr quint8 kLowByte = 0xFF;

QVector<ListValue> sensorTypes()
{
    // The codes are not contiguous: thermocouples 0x10..0x17, RES 0x1E.
    return {
        {0x00, QStringLiteral("PT100"), QStringLiteral("PT100")},
        {0x01, QStringLiteral("PT1000"), QStringLiteral("PT1000")},
        {0x10, QStringLiteral("K"), QStringLiteral("K")},
        {0x11, QStringLiteral("J"), QStringLiteral("J")},
        {0x12, QStringLiteral("R"), QStringLiteral("R")},
        {0x13, QStringLiteral("S"), QStringLiteral("S")},
        {0x14, QStringLiteral("T"), QStringLiteral("T")},
        {0x15, QStringLiteral("E"), QStringLiteral("E")},
        {0x16, QStringLiteral("B"), QStringLiteral("B")},
        {0x17, QStringLiteral("N"), QStringLiteral("N")},
        {0x1E, QStringLiteral("RES"), QStringLiteral("RES")},
    };
}

QVector<ListValue> outputModes()
{
    return {{0, QStringLiteral("0~20MA/0~10V"), QStringLiteral("0-20mA/0-10V")},
            {1, QStringLiteral("4~20MA/2~10V"), QStringLiteral("4-20mA/2-10V")}};
}

QVector<ListValue> parities()
{
    return {{0, QStringLiteral("NONE"), QStringLiteral("none")},
            {1, QStringLiteral("ODD"), QStringLiteral("odd")},
            {2, QStringLiteral("EVEN"), QStringLiteral("even")}};
}

QVector<ListValue> stopBits()
{
    return {{0, QStringLiteral("1.0"), QStringLiteral("1")},
            {1, QStringLiteral("1.5"), QStringLiteral("1.5")},
            {2, QStringLiteral("2.0"), QStringLiteral("2")}};
}

// The module's baud register holds its rates' places in the line rate table.
QVector<ListValue> moduleRateValues()
{
    QVector<ListValue> out;
    for (const LineRate &r : lineRates())
        if (r.module)
            out << ListValue{static_cast<quint16>(out.size()), QString::number(r.bps), QString::number(r.bps), r.host};
    return out;
}

// An index into a list, as the whole word or its low byte holds it.
quint16 storedCode(const Register &r, quint16 raw)
{
    return r.encoding == Encoding::WordIndex ? raw : (raw & kLowByte);
}

} // namespace

Register::Register(const char *name_, quint16 address_, Encoding encoding_, unsigned flags, const char *unit_,
                   double min_, double max_, const char *rangeText_, Field windowField_, QVector<ListValue> values_,
                   const char *help_)
    : name(name_), address(address_), encoding(encoding_), readable(flags & Read), writable(flags & Write),
      fault(flags & FaultMark), line(flags & LineSetting), profile(flags & InProfile),
      readsWithNext(flags & ReadsWithNext), windowShowsTenths(flags & WindowTenths), acceptsCode(flags & CodeAsName),
      unit(unit_), min(min_), max(max_), rangeText(rangeText_), windowField(windowField_), values(std::move(values_)),
      help(help_)
{
}

const QVector<Register> &registers()
{
    using E = Encoding;
    const double inf = kNoLimit;
    const unsigned RW = Read | Write;
    // The full-scale correction: the window writes the integer and shows the
    // read-back in tenths; vk83ctl uses the integer both ways.
    const unsigned fullScale = RW | InProfile | WindowTenths;
    // name, address, encoding, flags, unit, min, max, range text, window field, values, help
    static const QVector<Register> rows{
        {"ch1",
         Reg::Ch1Temp,
         E::Tenths,
         Read | FaultMark | ReadsWithNext,
         kDegrees,
         -inf,
         inf,
         kNoRange,
         Field::CH1,
         {},
         "channel 1 temperature"},
        {"ch2",
         Reg::Ch2Temp,
         E::Tenths,
         Read | FaultMark,
         kDegrees,
         -inf,
         inf,
         kNoRange,
         Field::CH2,
         {},
         "channel 2 temperature"},
        {"module_temp",
         Reg::ModuleTemp,
         E::Tenths,
         Read | FaultMark,
         kDegrees,
         -inf,
         inf,
         kNoRange,
         Field::NtcTemp,
         {},
         "module temperature (thermocouple cold junction)"},
        {"sensor_type", Reg::SensorType, E::ByteCode, RW | InProfile, "", 0, 0, kNoRange, Field::sensor_type,
         sensorTypes(), "sensor type of both channels"},
        {"offset1",
         Reg::Offset1,
         E::Tenths,
         RW | InProfile | ReadsWithNext,
         kDegrees,
         kOffsetMin,
         kOffsetMax,
         kOffsetRange,
         Field::just1,
         {},
         "offset added to channel 1"},
        {"offset2",
         Reg::Offset2,
         E::Tenths,
         RW | InProfile,
         kDegrees,
         kOffsetMin,
         kOffsetMax,
         kOffsetRange,
         Field::just2,
         {},
         "offset added to channel 2"},
        {"out1.mode", Reg::OutputModeBase, E::WordIndex, RW | InProfile | CodeAsName, "", 0, 0, kNoRange,
         Field::DAC_MODE, outputModes(), "output 1 range"},
        {"out1.upper",
         Reg::UpperLimitBase,
         E::Tenths,
         RW | InProfile,
         kDegrees,
         kLimitMin,
         kLimitMax,
         kLimitRange,
         Field::ADCOUT1_H,
         {},
         "temperature at the top of output 1"},
        {"out1.lower",
         Reg::LowerLimitBase,
         E::Tenths,
         RW | InProfile,
         kDegrees,
         kLimitMin,
         kLimitMax,
         kLimitRange,
         Field::ADCOUT1_L,
         {},
         "temperature at the bottom of output 1"},
        {"out1.fullscale",
         Reg::FullScaleBase,
         E::Plain,
         fullScale,
         "",
         kWordMin,
         kWordMax,
         kWordRange,
         Field::DAC_FULL,
         {},
         "full-scale correction of output 1 (register integer)"},
        {"out1.value",
         Reg::OutputValueBase,
         E::Plain,
         Write,
         "",
         kOutputMin,
         kOutputMax,
         kOutputRange,
         Field::DACOUTDATA,
         {},
         "drive output 1 directly"},
        {"out2.mode", Reg::OutputModeBase + 1, E::WordIndex, RW | InProfile | CodeAsName, "", 0, 0, kNoRange,
         Field::DAC_MODE, outputModes(), "output 2 range"},
        {"out2.upper",
         Reg::UpperLimitBase + 1,
         E::Tenths,
         RW | InProfile,
         kDegrees,
         kLimitMin,
         kLimitMax,
         kLimitRange,
         Field::ADCOUT1_H,
         {},
         "temperature at the top of output 2"},
        {"out2.lower",
         Reg::LowerLimitBase + 1,
         E::Tenths,
         RW | InProfile,
         kDegrees,
         kLimitMin,
         kLimitMax,
         kLimitRange,
         Field::ADCOUT1_L,
         {},
         "temperature at the bottom of output 2"},
        {"out2.fullscale",
         Reg::FullScaleBase + 1,
         E::Plain,
         fullScale,
         "",
         kWordMin,
         kWordMax,
         kWordRange,
         Field::DAC_FULL,
         {},
         "full-scale correction of output 2 (register integer)"},
        {"out2.value",
         Reg::OutputValueBase + 1,
         E::Plain,
         Write,
         "",
         kOutputMin,
         kOutputMax,
         kOutputRange,
         Field::DACOUTDATA,
         {},
         "drive output 2 directly"},
        {"random_id",
         Reg::RandomId,
         E::Unsigned,
         Read,
         "",
         0,
         0,
         kNoRange,
         Field::random_ID,
         {},
         "hardware random number of the module"},
        {"station",
         Reg::StationAddress,
         E::Unsigned,
         RW | LineSetting,
         "",
         kStationMin,
         kStationMax,
         kStationRange,
         Field::fhGPRSaddr,
         {},
         "the module's station address"},
        {"baud", Reg::BaudIndex, E::ByteIndex, RW | LineSetting, "", 0, 0, kNoRange, Field::bt, moduleRateValues(),
         "the module's line rate"},
        {"parity", Reg::Parity, E::ByteIndex, RW | LineSetting, "", 0, 0, kNoRange, Field::usart_PS, parities(),
         "the module's parity"},
        {"stop_bits", Reg::StopBits, E::ByteIndex, RW | LineSetting, "", 0, 0, kNoRange, Field::usart_stop, stopBits(),
         "the module's stop bits"},
    };
    return rows;
}

const QVector<ListValue> &channels()
{
    static const QVector<ListValue> list{{0, QStringLiteral("CH1"), QStringLiteral("out1")},
                                         {1, QStringLiteral("CH2"), QStringLiteral("out2")}};
    return list;
}

const Register *findRegister(const QString &name)
{
    for (const Register &r : registers())
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

const Register *registerAt(quint16 address)
{
    for (const Register &r : registers())
        if (r.address == address)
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

QStringList profileFieldNames()
{
    QStringList out;
    for (const Register &r : registers())
        if (r.profile)
            out << QString::fromLatin1(r.name);
    return out;
}

bool readTogether(const Register &first, const Register &second)
{
    return first.readsWithNext && second.address == first.address + 1;
}

QStringList valueNames(const Register &r)
{
    QStringList out;
    for (const ListValue &v : r.values)
        out << v.name;
    return out;
}

QStringList writableValueNames(const Register &r)
{
    QStringList out;
    for (const ListValue &v : r.values)
        if (v.host != HostUse::Never)
            out << v.name;
    return out;
}

QStringList reachableValueNames(const Register &r)
{
    QStringList out;
    for (const ListValue &v : r.values)
        if (v.host == HostUse::Open)
            out << v.name;
    return out;
}

QStringList listEntries(const QVector<Register> &rows, Field f)
{
    QStringList out;
    if (f == Field::DACch) {
        for (const ListValue &v : channels())
            out << v.caption;
        return out;
    }
    for (const Register &r : rows) {
        if (r.windowField != f || !r.isList())
            continue;
        for (const ListValue &v : r.values)
            out << v.caption;
        break;
    }
    return out;
}

const QStringList &listEntries(Field f)
{
    static const QMap<Field, QStringList> lists = [] {
        QMap<Field, QStringList> out;
        for (Field field :
             {Field::sensor_type, Field::DAC_MODE, Field::DACch, Field::bt, Field::usart_PS, Field::usart_stop})
            out.insert(field, listEntries(registers(), field));
        return out;
    }();
    static const QStringList none;
    const auto it = lists.constFind(f);
    return it == lists.cend() ? none : *it;
}

const QVector<int> &moduleRates()
{
    static const QVector<int> rates = [] {
        QVector<int> out;
        for (const LineRate &r : lineRates())
            if (r.module)
                out << r.bps;
        return out;
    }();
    return rates;
}

QVector<int> hostRates()
{
    QVector<int> out;
    for (const LineRate &r : lineRates())
        if (r.module && r.host == HostUse::Open)
            out << r.bps;
    return out;
}

QVector<int> scanRates()
{
    QVector<int> up, down;
    for (int rate : hostRates())
        (rate >= kFactoryRate ? up : down) << rate;
    std::reverse(down.begin(), down.end());
    return up + down;
}

int guardedSelection(Field f, int index)
{
    for (const Register &r : registers()) {
        if (r.windowField != f || index < 0 || index >= r.values.size())
            continue;
        if (r.values[index].host != HostUse::Never)
            return index;
        for (int i = 0; i < r.values.size(); ++i)
            if (r.values[i].name == QString::number(kFactoryRate))
                return i;
    }
    return index;
}

const char *const kDebugSection = "Module";

const DebugValue &debugValue(bool enter)
{
    static const DebugValue on{"on", "DebugEnter", 0x5AA5};
    static const DebugValue off{"off", "DebugLeave", 0xA55A};
    return enter ? on : off;
}

quint16 debugWord(bool enter, const SettingLookup &getSetting)
{
    const DebugValue &v = debugValue(enter);
    const QString fallback = QStringLiteral("%1").arg(v.fallback, 4, 16, QLatin1Char('0')).toUpper();
    return parseDebugValue(getSetting(QLatin1String(kDebugSection), QLatin1String(v.key), fallback), v.fallback);
}

int indexOfCode(const Register &r, quint16 code)
{
    for (int i = 0; i < r.values.size(); ++i)
        if (r.values[i].code == code)
            return i;
    return -1;
}

void ListIndex_to_type(quint8 intype, quint8 &outData)
{
    const Register *r = registerAt(Reg::SensorType);
    if (intype < r->values.size())
        outData = static_cast<quint8>(r->values[intype].code);
}

void type_to_ListIndex(quint8 intype, qint16 &outData)
{
    outData = static_cast<qint16>(indexOfCode(*registerAt(Reg::SensorType), intype));
}

namespace {

QString rangeMessage(const Register &r, const QString &text)
{
    const QString unit = QString::fromUtf8(r.unit);
    return QStringLiteral("%1 takes %2%3, not %4")
        .arg(QLatin1String(r.name), QString::fromLatin1(r.rangeText).replace(QLatin1Char('~'), QStringLiteral(" to ")),
             unit.isEmpty() ? QString() : QLatin1Char(' ') + unit, text.trimmed());
}

// Index of text among the list's names, then the window's captions
// (case-insensitive), then, where the row allows it, the codes.
int listIndex(const Register &r, const QString &text)
{
    const QString t = text.trimmed();
    for (int i = 0; i < r.values.size(); ++i)
        if (t.compare(r.values[i].name, Qt::CaseInsensitive) == 0)
            return i;
    for (int i = 0; i < r.values.size(); ++i)
        if (t.compare(r.values[i].caption, Qt::CaseInsensitive) == 0)
            return i;
    if (r.acceptsCode)
        for (int i = 0; i < r.values.size(); ++i)
            if (t == QString::number(r.values[i].code))
                return i;
    return -1;
}

} // namespace

Encoded encodeValue(const Register &r, const QString &text)
{
    const QString name = QString::fromLatin1(r.name);
    switch (r.encoding) {
    case Encoding::WordIndex:
    case Encoding::ByteIndex:
    case Encoding::ByteCode: {
        const int index = listIndex(r, text);
        if (index < 0)
            return {std::nullopt, QStringLiteral("%1 takes one of %2, not \"%3\"")
                                      .arg(name, reachableValueNames(r).join(QStringLiteral(", ")), text)};
        if (r.values[index].host == HostUse::Never)
            return {std::nullopt,
                    QStringLiteral("%1 %2 cannot be used on the PC side; the window refuses it too").arg(name, text)};
        if (r.values[index].host == HostUse::ModuleOnly)
            return {std::nullopt,
                    QStringLiteral("%1 %2: no PC port opens this rate, so the module would be out of reach "
                                   "until it is reset at power-up; choose one of %3")
                        .arg(name, text, reachableValueNames(r).join(QStringLiteral(", ")))};
        return {r.values[index].code, QString()};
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
    case Encoding::ByteCode: {
        const int index = indexOfCode(r, storedCode(r, raw));
        if (index < 0) {
            d.known = false;
            d.text = QStringLiteral("unknown (%1)").arg(raw);
            return d;
        }
        d.text = r.values[index].name;
        // A list of numbers (rates, stop bits) gives its values as numbers.
        bool isNumber = false;
        const double number = d.text.toDouble(&isNumber);
        if (isNumber) {
            d.numeric = true;
            d.number = number;
        }
        return d;
    }
    }
    return d;
}

quint16 comparableWord(const Register &r, quint16 raw)
{
    return (r.encoding == Encoding::ByteIndex || r.encoding == Encoding::ByteCode) ? (raw & kLowByte) : raw;
}

} // namespace Module
