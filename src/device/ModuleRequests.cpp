#include "ModuleRequests.h"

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

constexpr int kNoChannel = -1;

// One row per button. Channel registers carry base + channel index as their
// low address byte, between head and tail. The 0x017C texts keep the lower
// case "7c" they have always been written with; the codec reads either case.
struct ButtonRow {
    Button button;
    const char *name;
    const char *head;
    int channelBase; // kNoChannel: no channel register, no channel test
    const char *tail;
    Value value;
    Field source;    // the field or list the value comes from
    qint32 replyKind;
    QVector<Field> clear;
};

const QVector<ButtonRow> &table()
{
    static const QVector<ButtonRow> rows{
        {Button::Command16, "Command16", " 06 01 0A", kNoChannel, "", Value::DebugEnter, Field::CH1, Reply::DebugAck, {}},
        {Button::Command38, "Command38", " 06 01 0A", kNoChannel, "", Value::DebugLeave, Field::CH1, Reply::Ack, {}},
        {Button::Command8, "Command8", " 03 00 28 00 01", kNoChannel, "", Value::None, Field::CH1, Reply::CH1, {Field::CH1}},
        {Button::Command9, "Command9", " 03 00 29 00 01", kNoChannel, "", Value::None, Field::CH2, Reply::CH2, {Field::CH2}},
        {Button::Command12, "Command12", " 03 00 28 00 02", kNoChannel, "", Value::None, Field::CH1, Reply::BothChannels, {Field::CH1, Field::CH2}},
        {Button::Command3, "Command3", " 06 01 7c", kNoChannel, "", Value::Tenths, Field::just1, Reply::Ack, {}},
        {Button::Command2, "Command2", " 03 01 7c 00 01", kNoChannel, "", Value::None, Field::just1, Reply::Offset1, {Field::just1}},
        {Button::Command13, "Command13", " 06 01 7D", kNoChannel, "", Value::Tenths, Field::just2, Reply::Ack, {}},
        {Button::Command14, "Command14", " 03 01 7D 00 01", kNoChannel, "", Value::None, Field::just2, Reply::Offset2, {Field::just2}},
        {Button::Command19, "Command19", " 10 01 7c 00 02 04", kNoChannel, "", Value::TenthsBoth, Field::just1, Reply::Ack, {}},
        {Button::Command22, "Command22", " 03 01 7c 00 02", kNoChannel, "", Value::None, Field::just1, Reply::BothOffsets, {Field::just1, Field::just2}},
        {Button::Command26, "Command26", " 06 00 07", kNoChannel, "", Value::SensorCode, Field::sensor_type, Reply::Ack, {}},
        {Button::Command27, "Command27", " 03 00 07 00 01", kNoChannel, "", Value::None, Field::sensor_type, Reply::SensorType, {Field::sensor_type}},
        {Button::Command25, "Command25", " 03 00 05 00 01", kNoChannel, "", Value::None, Field::NtcTemp, Reply::ModuleTemp, {}},
        {Button::Command51, "Command51", " 06 02", 0x1C, "", Value::Tenths, Field::ADCOUT1_H, Reply::Ack, {}},
        {Button::Command50, "Command50", " 03 02", 0x1C, " 00 01", Value::None, Field::ADCOUT1_H, Reply::UpperLimit, {Field::ADCOUT1_H}},
        {Button::Command53, "Command53", " 06 02", 0x30, "", Value::Tenths, Field::ADCOUT1_L, Reply::Ack, {}},
        {Button::Command52, "Command52", " 03 02", 0x30, " 00 01", Value::None, Field::ADCOUT1_L, Reply::LowerLimit, {Field::ADCOUT1_L}},
        {Button::Command17, "Command17", " 06 01", 0xA4, "", Value::Plain, Field::DACOUTDATA, Reply::Ack, {}},
        {Button::Command41, "Command41", " 06 02", 0x44, "", Value::ListIndex, Field::DAC_MODE, Reply::Ack, {}},
        {Button::Command40, "Command40", " 03 02", 0x44, " 00 01", Value::None, Field::DAC_MODE, Reply::OutputMode, {Field::DAC_MODE}},
        {Button::Command28, "Command28", " 06 01", 0xB8, "", Value::Plain, Field::DAC_FULL, Reply::Ack, {}},
        {Button::Command18, "Command18", " 03 01", 0xB8, " 00 01", Value::None, Field::DAC_FULL, Reply::FullScale, {Field::DAC_FULL}},
        {Button::Command20, "Command20", " 03 00 01 00 01", kNoChannel, "", Value::None, Field::fhGPRSaddr, Reply::StationAddr, {Field::fhGPRSaddr}},
        {Button::Command21, "Command21", " 06 00 01", kNoChannel, "", Value::StationAddress, Field::fhGPRSaddr, Reply::Ack, {}},
        {Button::Command7, "Command7", " 03 00 03 00 01", kNoChannel, "", Value::None, Field::bt, Reply::BaudRate, {}},
        {Button::Command6, "Command6", " 06 00 03", kNoChannel, "", Value::ListIndex, Field::bt, Reply::Ack, {}},
        {Button::Command55, "Command55", " 03 00 09 00 01", kNoChannel, "", Value::None, Field::usart_PS, Reply::Parity, {Field::usart_PS}},
        {Button::Command60, "Command60", " 06 00 09", kNoChannel, "", Value::ListIndex, Field::usart_PS, Reply::Ack, {}},
        {Button::Command65, "Command65", " 03 00 08 00 01", kNoChannel, "", Value::None, Field::usart_stop, Reply::StopBits, {Field::usart_stop}},
        {Button::Command64, "Command64", " 06 00 08", kNoChannel, "", Value::ListIndex, Field::usart_stop, Reply::Ack, {}},
        {Button::Command36, "Command36", " 03 00 21 00 01", kNoChannel, "", Value::None, Field::random_ID, Reply::RandomId, {Field::random_ID}},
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
    if (r.channelBase != kNoChannel && channel < 0)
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
    p.request = bytePair(*address) + QString::fromLatin1(r.head);
    if (r.channelBase != kNoChannel)
        p.request += QLatin1Char(' ') + bytePair(r.channelBase + channel);
    p.request += QString::fromLatin1(r.tail) + value;
    return p;
}

} // namespace Module
