#include "ModuleRequests.h"

#include "RegisterTable.h"

#include <QCoreApplication>

namespace Module {

// The window shows them in its language (context "Module").
const char *const kMsgSelect = QT_TRANSLATE_NOOP("Module", "请先选择");
const char *const kMsgSelectChannel = QT_TRANSLATE_NOOP("Module", "请先选择通道");
const char *const kMsgBadValue = QT_TRANSLATE_NOOP("Module", "请先输入正确的数据值");

namespace {

// What a button sends. The register's row says how its value is encoded and
// which window field it comes from.
enum class Op {
    Read,       // the register
    ReadPair,   // the register and the one the module serves with it
    Write,      // the register's field, by the row's encoding
    WritePair,  // both fields of the pair in one 0x10 write
    DebugEnter, // the enter value to the debug-mode register
    DebugLeave, // the leave value
};

// One row per button. A per-output register is base + channel index. The
// 0x017C texts keep the lower case "7c" they have always been written with;
// the codec reads either case.
struct ButtonRow {
    Button button;
    const char *name;
    const char *title; // what the window calls the request in its messages
    Op op;
    quint16 reg;
    bool perChannel; // the register is base + channel; a channel must be chosen
    qint32 replyKind;
    bool clears;     // a read blanks the fields it will fill
    bool lowerCase = false;
};

constexpr quint8 kRead = 0x03, kWrite = 0x06, kWriteMany = 0x10;
constexpr bool kChannel = true, kFixed = false;
constexpr bool kClears = true, kKeeps = false;
constexpr int kPair = 2;
constexpr int kBytesPerRegister = 2; // in a 0x10 write
constexpr double kTenths = 10.0, kUnits = 1.0;

const QVector<ButtonRow> &table()
{
    using namespace Reg;
    static const QVector<ButtonRow> rows{
        {Button::Command16, "Command16", QT_TRANSLATE_NOOP("Module", "进入调试模式"), Op::DebugEnter, DebugMode, kFixed,
         Reply::DebugAck, kKeeps},
        {Button::Command38, "Command38", QT_TRANSLATE_NOOP("Module", "退出调试模式"), Op::DebugLeave, DebugMode, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command8, "Command8", QT_TRANSLATE_NOOP("Module", "CH1 读取"), Op::Read, Ch1Temp, kFixed, Reply::CH1,
         kClears},
        {Button::Command9, "Command9", QT_TRANSLATE_NOOP("Module", "CH2 读取"), Op::Read, Ch2Temp, kFixed, Reply::CH2,
         kClears},
        {Button::Command12, "Command12", QT_TRANSLATE_NOOP("Module", "CH1 和 CH2 读取"), Op::ReadPair, Ch1Temp, kFixed,
         Reply::BothChannels, kClears},
        {Button::Command3, "Command3", QT_TRANSLATE_NOOP("Module", "偏移值1 设置"), Op::Write, Offset1, kFixed,
         Reply::Ack, kKeeps, true},
        {Button::Command2, "Command2", QT_TRANSLATE_NOOP("Module", "偏移值1 读取"), Op::Read, Offset1, kFixed,
         Reply::Offset1, kClears, true},
        {Button::Command13, "Command13", QT_TRANSLATE_NOOP("Module", "偏移值2 设置"), Op::Write, Offset2, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command14, "Command14", QT_TRANSLATE_NOOP("Module", "偏移值2 读取"), Op::Read, Offset2, kFixed,
         Reply::Offset2, kClears},
        {Button::Command19, "Command19", QT_TRANSLATE_NOOP("Module", "偏移值1 和 2 设置"), Op::WritePair, Offset1,
         kFixed, Reply::Ack, kKeeps, true},
        {Button::Command22, "Command22", QT_TRANSLATE_NOOP("Module", "偏移值1 和 2 读取"), Op::ReadPair, Offset1,
         kFixed, Reply::BothOffsets, kClears, true},
        {Button::Command26, "Command26", QT_TRANSLATE_NOOP("Module", "传感器类型 设置"), Op::Write, SensorType, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command27, "Command27", QT_TRANSLATE_NOOP("Module", "传感器类型 读取"), Op::Read, SensorType, kFixed,
         Reply::SensorType, kClears},
        {Button::Command25, "Command25", QT_TRANSLATE_NOOP("Module", "模块温度 读取"), Op::Read, ModuleTemp, kFixed,
         Reply::ModuleTemp, kClears},
        {Button::Command51, "Command51", QT_TRANSLATE_NOOP("Module", "DAC上限 设置"), Op::Write, UpperLimitBase,
         kChannel, Reply::Ack, kKeeps},
        {Button::Command50, "Command50", QT_TRANSLATE_NOOP("Module", "DAC上限 读取"), Op::Read, UpperLimitBase,
         kChannel, Reply::UpperLimit, kClears},
        {Button::Command53, "Command53", QT_TRANSLATE_NOOP("Module", "DAC下限 设置"), Op::Write, LowerLimitBase,
         kChannel, Reply::Ack, kKeeps},
        {Button::Command52, "Command52", QT_TRANSLATE_NOOP("Module", "DAC下限 读取"), Op::Read, LowerLimitBase,
         kChannel, Reply::LowerLimit, kClears},
        {Button::Command17, "Command17", QT_TRANSLATE_NOOP("Module", "DAC输出值 设置"), Op::Write, OutputValueBase,
         kChannel, Reply::Ack, kKeeps},
        {Button::Command41, "Command41", QT_TRANSLATE_NOOP("Module", "输出模式 设置"), Op::Write, OutputModeBase,
         kChannel, Reply::Ack, kKeeps},
        {Button::Command40, "Command40", QT_TRANSLATE_NOOP("Module", "输出模式 读取"), Op::Read, OutputModeBase,
         kChannel, Reply::OutputMode, kClears},
        {Button::Command28, "Command28", QT_TRANSLATE_NOOP("Module", "DAC满量程修正 设置"), Op::Write, FullScaleBase,
         kChannel, Reply::Ack, kKeeps},
        {Button::Command18, "Command18", QT_TRANSLATE_NOOP("Module", "DAC满量程修正 读取"), Op::Read, FullScaleBase,
         kChannel, Reply::FullScale, kClears},
        {Button::Command20, "Command20", QT_TRANSLATE_NOOP("Module", "站地址 读取"), Op::Read, StationAddress, kFixed,
         Reply::StationAddr, kClears},
        {Button::Command21, "Command21", QT_TRANSLATE_NOOP("Module", "站地址 设置"), Op::Write, StationAddress, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command7, "Command7", QT_TRANSLATE_NOOP("Module", "波特率 读取"), Op::Read, BaudIndex, kFixed,
         Reply::BaudRate, kKeeps},
        {Button::Command6, "Command6", QT_TRANSLATE_NOOP("Module", "波特率 设置"), Op::Write, BaudIndex, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command55, "Command55", QT_TRANSLATE_NOOP("Module", "校验 读取"), Op::Read, Parity, kFixed,
         Reply::Parity, kClears},
        {Button::Command60, "Command60", QT_TRANSLATE_NOOP("Module", "校验 设置"), Op::Write, Parity, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command65, "Command65", QT_TRANSLATE_NOOP("Module", "停止位 读取"), Op::Read, StopBits, kFixed,
         Reply::StopBits, kClears},
        {Button::Command64, "Command64", QT_TRANSLATE_NOOP("Module", "停止位 设置"), Op::Write, StopBits, kFixed,
         Reply::Ack, kKeeps},
        {Button::Command36, "Command36", QT_TRANSLATE_NOOP("Module", "ID 读取"), Op::Read, RandomId, kFixed,
         Reply::RandomId, kClears},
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

// The register the module serves with r in one read (the next one).
const Register &pairOf(const Register &r)
{
    return *registerAt(static_cast<quint16>(r.address + 1));
}

// " hi lo" of the field's value by the row's encoding, or a message.
struct Value {
    QString text;
    const char *message = nullptr;
};

Value encodeField(const Register &reg, const RequestInputs &in)
{
    switch (reg.encoding) {
    case Encoding::Tenths:
    case Encoding::Plain: {
        const auto v =
            readRegisterValue(in.text(reg.windowField), in.locale, reg.encoding == Encoding::Tenths ? kTenths : kUnits);
        if (!v)
            return {QString(), kMsgBadValue};
        return {QLatin1Char(' ') + wordPairs(*v)};
    }
    case Encoding::Unsigned: {
        const auto v = readRegisterValue(in.text(reg.windowField), in.locale, kUnits);
        if (!v)
            return {QString(), kMsgBadValue};
        // Division truncates toward zero and the remainder keeps the sign,
        // as the module's tool always did; for 0..32767 this is big-endian.
        return {QLatin1Char(' ') + bytePair(*v / 256) + QLatin1Char(' ') + bytePair(*v % 256)};
    }
    case Encoding::WordIndex:
    case Encoding::ByteIndex:
    case Encoding::ByteCode: {
        const int index = in.selection(reg.windowField);
        if (index < 0)
            return {QString(), kMsgSelect};
        const qint32 code = index < reg.values.size() ? reg.values[index].code : index;
        return {QStringLiteral(" 00 ") + bytePair(code)};
    }
    }
    return {QString(), kMsgBadValue};
}

RequestPlan failWith(const char *message)
{
    RequestPlan p;
    p.message = QCoreApplication::translate("Module", message);
    return p;
}

} // namespace

QString buttonName(Button b)
{
    return QString::fromLatin1(rowOf(b).name);
}

QString buttonTitle(Button b)
{
    return QCoreApplication::translate("Module", rowOf(b).title);
}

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

    const Register *reg = registerAt(r.reg);
    quint8 function = kWrite;
    QString tail;
    QVector<Field> clear;
    switch (r.op) {
    case Op::DebugEnter:
    case Op::DebugLeave:
        tail = QLatin1Char(' ') + wordPairs(r.op == Op::DebugEnter ? in.debugEnter : in.debugLeave);
        break;
    case Op::Read:
    case Op::ReadPair: {
        const int count = r.op == Op::ReadPair ? kPair : 1;
        function = kRead;
        tail = QLatin1Char(' ') + wordPairs(count);
        if (r.clears) {
            clear << reg->windowField;
            if (r.op == Op::ReadPair)
                clear << pairOf(*reg).windowField;
        }
        break;
    }
    case Op::Write: {
        const Value v = encodeField(*reg, in);
        if (v.message)
            return failWith(v.message);
        tail = v.text;
        break;
    }
    case Op::WritePair: {
        const Value v1 = encodeField(*reg, in);
        const Value v2 = encodeField(pairOf(*reg), in);
        if (v1.message || v2.message)
            return failWith(v1.message ? v1.message : v2.message);
        function = kWriteMany;
        tail = QLatin1Char(' ') + wordPairs(kPair) + QLatin1Char(' ') + bytePair(kPair * kBytesPerRegister) + v1.text +
               v2.text;
        break;
    }
    }

    const auto address = readRegisterValue(in.Slaveaddr, in.locale, kUnits);
    if (!address)
        return failWith(kMsgBadValue);

    RequestPlan p;
    p.replyKind = r.replyKind;
    p.clear = clear;
    QString low = bytePair((r.reg & 0xFF) + (r.perChannel ? channel : 0));
    if (r.lowerCase)
        low = low.toLower();
    p.request = bytePair(*address) + QLatin1Char(' ') + bytePair(function) + QLatin1Char(' ') + bytePair(r.reg >> 8) +
                QLatin1Char(' ') + low + tail;
    return p;
}

} // namespace Module
