#include "ModuleRequests.h"

#include "RegisterTable.h"

namespace Module {

const char *const kMsgSelect = "请先选择";
const char *const kMsgSelectChannel = "请先选择通道";
const char *const kMsgBadValue = "请先输入正确的数据值";

namespace {

// How the bytes after the fixed part are made.
enum class Value {
    None,
    DebugEnter,     // the two bytes of the enter value
    DebugLeave,     // the two bytes of the leave value
    Tenths,         // ten times the typed number, 16-bit
    TenthsBoth,     // tenths of just1, then tenths of just2
    Plain,          // the typed number itself, 16-bit
    StationAddress, // number div 256, number mod 256
    ListIndex,      // 00, selection index of the list
    SensorCode,     // 00, code of the selected sensor type
};

// One row per button: function code, register (from the register table) and
// what follows the address. A per-output register is base + channel index.
// The 0x017C texts keep the lower case "7c" they have always been written
// with; the codec reads either case.
struct ButtonRow {
    Button button;
    const char *name;
    quint8 function;
    quint16 reg;
    bool perChannel; // the register is base + channel; a channel must be chosen
    const char *tail; // after the address: the count of a read or of a 0x10 write
    Value value;
    Field source;    // the field or list the value comes from
    qint32 replyKind;
    QVector<Field> clear;
    bool lowerCase = false;
};

constexpr quint8 kRead = 0x03, kWrite = 0x06, kWriteMany = 0x10;
constexpr bool kChannel = true, kFixed = false;
const char *const kOne = " 00 01";
const char *const kTwo = " 00 02";

const QVector<ButtonRow> &table()
{
    using namespace Reg;
    static const QVector<ButtonRow> rows{
        {Button::Command16, "Command16", kWrite, DebugMode, kFixed, "", Value::DebugEnter, Field::CH1, Reply::DebugAck, {}},
        {Button::Command38, "Command38", kWrite, DebugMode, kFixed, "", Value::DebugLeave, Field::CH1, Reply::Ack, {}},
        {Button::Command8, "Command8", kRead, Ch1Temp, kFixed, kOne, Value::None, Field::CH1, Reply::CH1, {Field::CH1}},
        {Button::Command9, "Command9", kRead, Ch2Temp, kFixed, kOne, Value::None, Field::CH2, Reply::CH2, {Field::CH2}},
        {Button::Command12, "Command12", kRead, Ch1Temp, kFixed, kTwo, Value::None, Field::CH1, Reply::BothChannels, {Field::CH1, Field::CH2}},
        {Button::Command3, "Command3", kWrite, Offset1, kFixed, "", Value::Tenths, Field::just1, Reply::Ack, {}, true},
        {Button::Command2, "Command2", kRead, Offset1, kFixed, kOne, Value::None, Field::just1, Reply::Offset1, {Field::just1}, true},
        {Button::Command13, "Command13", kWrite, Offset2, kFixed, "", Value::Tenths, Field::just2, Reply::Ack, {}},
        {Button::Command14, "Command14", kRead, Offset2, kFixed, kOne, Value::None, Field::just2, Reply::Offset2, {Field::just2}},
        {Button::Command19, "Command19", kWriteMany, Offset1, kFixed, " 00 02 04", Value::TenthsBoth, Field::just1, Reply::Ack, {}, true},
        {Button::Command22, "Command22", kRead, Offset1, kFixed, kTwo, Value::None, Field::just1, Reply::BothOffsets, {Field::just1, Field::just2}, true},
        {Button::Command26, "Command26", kWrite, SensorType, kFixed, "", Value::SensorCode, Field::sensor_type, Reply::Ack, {}},
        {Button::Command27, "Command27", kRead, SensorType, kFixed, kOne, Value::None, Field::sensor_type, Reply::SensorType, {Field::sensor_type}},
        {Button::Command25, "Command25", kRead, ModuleTemp, kFixed, kOne, Value::None, Field::NtcTemp, Reply::ModuleTemp, {}},
        {Button::Command51, "Command51", kWrite, UpperLimitBase, kChannel, "", Value::Tenths, Field::ADCOUT1_H, Reply::Ack, {}},
        {Button::Command50, "Command50", kRead, UpperLimitBase, kChannel, kOne, Value::None, Field::ADCOUT1_H, Reply::UpperLimit, {Field::ADCOUT1_H}},
        {Button::Command53, "Command53", kWrite, LowerLimitBase, kChannel, "", Value::Tenths, Field::ADCOUT1_L, Reply::Ack, {}},
        {Button::Command52, "Command52", kRead, LowerLimitBase, kChannel, kOne, Value::None, Field::ADCOUT1_L, Reply::LowerLimit, {Field::ADCOUT1_L}},
        {Button::Command17, "Command17", kWrite, OutputValueBase, kChannel, "", Value::Plain, Field::DACOUTDATA, Reply::Ack, {}},
        {Button::Command41, "Command41", kWrite, OutputModeBase, kChannel, "", Value::ListIndex, Field::DAC_MODE, Reply::Ack, {}},
        {Button::Command40, "Command40", kRead, OutputModeBase, kChannel, kOne, Value::None, Field::DAC_MODE, Reply::OutputMode, {Field::DAC_MODE}},
        {Button::Command28, "Command28", kWrite, FullScaleBase, kChannel, "", Value::Plain, Field::DAC_FULL, Reply::Ack, {}},
        {Button::Command18, "Command18", kRead, FullScaleBase, kChannel, kOne, Value::None, Field::DAC_FULL, Reply::FullScale, {Field::DAC_FULL}},
        {Button::Command20, "Command20", kRead, StationAddress, kFixed, kOne, Value::None, Field::fhGPRSaddr, Reply::StationAddr, {Field::fhGPRSaddr}},
        {Button::Command21, "Command21", kWrite, StationAddress, kFixed, "", Value::StationAddress, Field::fhGPRSaddr, Reply::Ack, {}},
        {Button::Command7, "Command7", kRead, BaudIndex, kFixed, kOne, Value::None, Field::bt, Reply::BaudRate, {}},
        {Button::Command6, "Command6", kWrite, BaudIndex, kFixed, "", Value::ListIndex, Field::bt, Reply::Ack, {}},
        {Button::Command55, "Command55", kRead, Parity, kFixed, kOne, Value::None, Field::usart_PS, Reply::Parity, {Field::usart_PS}},
        {Button::Command60, "Command60", kWrite, Parity, kFixed, "", Value::ListIndex, Field::usart_PS, Reply::Ack, {}},
        {Button::Command65, "Command65", kRead, StopBits, kFixed, kOne, Value::None, Field::usart_stop, Reply::StopBits, {Field::usart_stop}},
        {Button::Command64, "Command64", kWrite, StopBits, kFixed, "", Value::ListIndex, Field::usart_stop, Reply::Ack, {}},
        {Button::Command36, "Command36", kRead, RandomId, kFixed, kOne, Value::None, Field::random_ID, Reply::RandomId, {Field::random_ID}},
    };
    return rows;
}

const ButtonRow &rowOf(Button b)
{
    for (const ButtonRow &r : table())
        if (r.button == b)
            return r;
    return table().front();
}

RequestPlan failWith(const char *message)
{
    RequestPlan p;
    p.message = QString::fromUtf8(message);
    return p;
}

} // namespace

QString buttonName(Button b) { return QString::fromLatin1(rowOf(b).name); }

QVector<Button> allButtons()
{
    QVector<Button> out;
    for (const ButtonRow &r : table())
        out << r.button;
    return out;
}

RequestPlan planRequest(Button b, const RequestInputs &in)
{
    const ButtonRow &r = rowOf(b);

    // The channel test comes first, then the list, then the number.
    const int channel = in.selection(Field::DACch);
    if (r.perChannel && channel < 0)
        return failWith(kMsgSelectChannel);

    QString value;
    switch (r.value) {
    case Value::None:
        break;
    case Value::DebugEnter:
        value = QLatin1Char(' ') + wordPairs(in.debugEnter);
        break;
    case Value::DebugLeave:
        value = QLatin1Char(' ') + wordPairs(in.debugLeave);
        break;
    case Value::Tenths:
    case Value::Plain: {
        const auto v = readRegisterValue(in.text(r.source), in.locale, r.value == Value::Tenths ? 10.0 : 1.0);
        if (!v)
            return failWith(kMsgBadValue);
        value = QLatin1Char(' ') + wordPairs(*v);
        break;
    }
    case Value::TenthsBoth: {
        const auto v1 = readRegisterValue(in.text(Field::just1), in.locale, 10.0);
        const auto v2 = readRegisterValue(in.text(Field::just2), in.locale, 10.0);
        if (!v1 || !v2)
            return failWith(kMsgBadValue);
        value = QLatin1Char(' ') + wordPairs(*v1) + QLatin1Char(' ') + wordPairs(*v2);
        break;
    }
    case Value::StationAddress: {
        const auto v = readRegisterValue(in.text(r.source), in.locale, 1.0);
        if (!v)
            return failWith(kMsgBadValue);
        // Division truncates toward zero and the remainder keeps the sign,
        // as the module's tool always did; for 0..32767 this is big-endian.
        value = QLatin1Char(' ') + bytePair(*v / 256) + QLatin1Char(' ') + bytePair(*v % 256);
        break;
    }
    case Value::ListIndex:
    case Value::SensorCode: {
        const int index = in.selection(r.source);
        if (index < 0)
            return failWith(kMsgSelect);
        quint8 code = static_cast<quint8>(index);
        if (r.value == Value::SensorCode)
            ListIndex_to_type(static_cast<quint8>(index), code);
        value = QStringLiteral(" 00 ") + bytePair(code);
        break;
    }
    }

    const auto address = readRegisterValue(in.Slaveaddr, in.locale, 1.0);
    if (!address)
        return failWith(kMsgBadValue);

    RequestPlan p;
    p.replyKind = r.replyKind;
    p.clear = r.clear;
    QString low = bytePair((r.reg & 0xFF) + (r.perChannel ? channel : 0));
    if (r.lowerCase)
        low = low.toLower();
    p.request = bytePair(*address) + QLatin1Char(' ') + bytePair(r.function) + QLatin1Char(' ') + bytePair(r.reg >> 8) +
                QLatin1Char(' ') + low + QString::fromLatin1(r.tail) + value;
    return p;
}

} // namespace Module
