#include "SimModule.h"

#include "FrameCodec.h"

#include <QtMath>
#include <cmath>

namespace {

// Modbus limits on the number of registers in one request.
constexpr int kMaxRead = 125;
constexpr int kMaxWrite = 123;

// Registers and what the module holds at power-on. Read-only registers are
// measurements or fixed facts of the module.
struct RegDef {
    quint16 reg;
    quint16 initial;
    bool writable;
};

const RegDef kRegisters[] = {
    {SimModule::Model, 0x0083, false},
    {SimModule::StationAddress, 1, true},
    {SimModule::Firmware, 0x0110, false},
    {SimModule::RateIndex, 5, true},       // 9600
    {SimModule::LineFormat, 0x0008, false}, // 8 data bits
    {SimModule::ModuleTemp, 0, false},
    {SimModule::SensorType, 0x00, true},   // PT100
    {SimModule::StopBits, 0, true},        // 1.0
    {SimModule::Parity, 0, true},          // NONE
    {SimModule::RandomNumber, 0x4B1D, false},
    {SimModule::Ch1Temp, 0, false},
    {SimModule::Ch2Temp, 0, false},
    {SimModule::DebugMode, 0, true},
    {SimModule::Offset1, 0, true},
    {SimModule::Offset2, 0, true},
    {SimModule::OutputValue1, 0, true},
    {SimModule::OutputValue2, 0, true},
    {SimModule::FullScale1, 0, true},
    {SimModule::FullScale2, 0, true},
    {SimModule::UpperLimit1, 1000, true}, // 100.0
    {SimModule::UpperLimit2, 1000, true},
    {SimModule::LowerLimit1, 0, true},
    {SimModule::LowerLimit2, 0, true},
    {SimModule::OutputMode1, 1, true}, // 4~20MA/2~10V
    {SimModule::OutputMode2, 1, true},
};

const RegDef *findReg(quint16 reg)
{
    for (const RegDef &d : kRegisters)
        if (d.reg == reg)
            return &d;
    return nullptr;
}

const quint8 kSensorCodes[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1E};

quint16 word(const QByteArray &f, int at)
{
    return static_cast<quint16>((static_cast<quint8>(f[at]) << 8) | static_cast<quint8>(f[at + 1]));
}

void appendWord(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v & 0xFF));
}

QByteArray exceptionReply(const QByteArray &frame, quint8 code)
{
    QByteArray out;
    out.append(frame[0]);
    out.append(static_cast<char>(static_cast<quint8>(frame[1]) | 0x80));
    out.append(static_cast<char>(code));
    return withCrc(out);
}

} // namespace

SimModule::SimModule(const Options &options) : m_opt(options)
{
    for (const RegDef &d : kRegisters)
        m_regs.insert(d.reg, d.initial);
    m_regs[DebugMode] = m_opt.debugLeave;
}

void SimModule::setClock(qint64 ms)
{
    m_clockMs = ms;
}

// A slow swing of +-1.5 degrees over five minutes, each channel out of step.
qint16 SimModule::measured(qint16 base, double phase) const
{
    if (!m_opt.drift)
        return base;
    const double t = static_cast<double>(m_clockMs) / 1000.0;
    return static_cast<qint16>(base + qRound(15.0 * std::sin(2.0 * M_PI * t / 300.0 + phase)));
}

bool SimModule::hasRegister(quint16 reg) const
{
    return findReg(reg) != nullptr;
}

quint16 SimModule::value(quint16 reg) const
{
    // A channel reads its sensor plus the offset the user set for it.
    switch (reg) {
    case Ch1Temp:
        return static_cast<quint16>(
            m_opt.faultCh1 ? kFaultValue : measured(m_opt.ch1Base, 0.0) + static_cast<qint16>(m_regs.value(Offset1)));
    case Ch2Temp:
        return static_cast<quint16>(
            m_opt.faultCh2 ? kFaultValue : measured(m_opt.ch2Base, 2.0) + static_cast<qint16>(m_regs.value(Offset2)));
    case ModuleTemp: return static_cast<quint16>(m_opt.faultModule ? kFaultValue : measured(m_opt.moduleBase, 4.0));
    default: return m_regs.value(reg);
    }
}

bool SimModule::preset(quint16 reg, quint16 v)
{
    if (!hasRegister(reg))
        return false;
    m_regs[reg] = v;
    if (reg == Ch1Temp)
        m_opt.ch1Base = static_cast<qint16>(v), m_opt.drift = false;
    else if (reg == Ch2Temp)
        m_opt.ch2Base = static_cast<qint16>(v), m_opt.drift = false;
    else if (reg == ModuleTemp)
        m_opt.moduleBase = static_cast<qint16>(v), m_opt.drift = false;
    return true;
}

QByteArray SimModule::handleFrame(const QByteArray &frame)
{
    // Address, function and CRC at the least; a frame that fails its CRC was
    // damaged on the line and a slave must not act on it.
    if (frame.size() < 4 || frame.size() > 256 || !CheckCRC(frame, static_cast<qint16>(frame.size())))
        return {};
    const quint8 addr = static_cast<quint8>(frame[0]);
    if (addr != 0 && addr != stationAddress())
        return {};
    switch (static_cast<quint8>(frame[1])) {
    case 0x03: return readHolding(frame);
    case 0x06: return writeSingle(frame);
    case 0x10: return writeMultiple(frame);
    default: return exceptionReply(frame, kIllegalFunction);
    }
}

QByteArray SimModule::readHolding(const QByteArray &frame)
{
    if (frame.size() != 8)
        return exceptionReply(frame, kIllegalValue);
    const quint16 start = word(frame, 2);
    const quint16 count = word(frame, 4);
    if (count < 1 || count > kMaxRead)
        return exceptionReply(frame, kIllegalValue);
    for (int i = 0; i < count; ++i)
        if (start + i > 0xFFFF || !hasRegister(static_cast<quint16>(start + i)))
            return exceptionReply(frame, kIllegalAddress);
    QByteArray out;
    out.append(frame[0]);
    out.append(frame[1]);
    out.append(static_cast<char>(count * 2));
    for (int i = 0; i < count; ++i)
        appendWord(out, value(static_cast<quint16>(start + i)));
    return withCrc(out);
}

QByteArray SimModule::writeSingle(const QByteArray &frame)
{
    if (frame.size() != 8)
        return exceptionReply(frame, kIllegalValue);
    const quint16 reg = word(frame, 2);
    const quint16 v = word(frame, 4);
    if (const quint8 ex = checkWrite(reg, v))
        return exceptionReply(frame, ex);
    applyWrite(reg, v);
    return frame; // the echo, CRC included
}

QByteArray SimModule::writeMultiple(const QByteArray &frame)
{
    if (frame.size() < 9)
        return exceptionReply(frame, kIllegalValue);
    const quint16 start = word(frame, 2);
    const quint16 count = word(frame, 4);
    const int bytes = static_cast<quint8>(frame[6]);
    if (count < 1 || count > kMaxWrite || bytes != count * 2 || frame.size() != 9 + bytes)
        return exceptionReply(frame, kIllegalValue);
    // All or nothing: every register is checked before any is changed.
    for (int i = 0; i < count; ++i) {
        if (start + i > 0xFFFF)
            return exceptionReply(frame, kIllegalAddress);
        if (const quint8 ex = checkWrite(static_cast<quint16>(start + i), word(frame, 7 + 2 * i)))
            return exceptionReply(frame, ex);
    }
    for (int i = 0; i < count; ++i)
        applyWrite(static_cast<quint16>(start + i), word(frame, 7 + 2 * i));
    return withCrc(frame.left(6));
}

quint8 SimModule::checkWrite(quint16 reg, quint16 v) const
{
    const RegDef *d = findReg(reg);
    if (!d || !d->writable)
        return kIllegalAddress;
    switch (reg) {
    case StationAddress: return (v >= 1 && v <= 247) ? 0 : kIllegalValue;
    case RateIndex: return v <= 11 ? 0 : kIllegalValue;
    case StopBits:
    case Parity: return v <= 2 ? 0 : kIllegalValue;
    case OutputMode1:
    case OutputMode2: return v <= 1 ? 0 : kIllegalValue;
    case SensorType:
        for (quint8 code : kSensorCodes)
            if (v == code)
                return 0;
        return kIllegalValue;
    case DebugMode: return (v == m_opt.debugEnter || v == m_opt.debugLeave) ? 0 : kIllegalValue;
    default: return 0;
    }
}

void SimModule::applyWrite(quint16 reg, quint16 v)
{
    if (m_opt.ignoreWrites)
        return;
    m_regs[reg] = v;
    if (reg == DebugMode)
        m_debug = (v == m_opt.debugEnter);
}

std::optional<Misbehave> parseMisbehave(const QString &name)
{
    static const QMap<QString, Misbehave> names = {
        {QStringLiteral("none"), Misbehave::None},           {QStringLiteral("crc"), Misbehave::BadCrc},
        {QStringLiteral("exception"), Misbehave::Exception}, {QStringLiteral("truncate"), Misbehave::Truncate},
        {QStringLiteral("garbage"), Misbehave::Garbage},     {QStringLiteral("split"), Misbehave::Split},
        {QStringLiteral("double"), Misbehave::Double},       {QStringLiteral("silent"), Misbehave::Silent},
        {QStringLiteral("station"), Misbehave::Station},     {QStringLiteral("bytecount"), Misbehave::ByteCount},
    };
    const auto it = names.find(name.toLower());
    if (it == names.end())
        return std::nullopt;
    return it.value();
}

QString misbehaveNames()
{
    return QStringLiteral("none, crc, exception, truncate, garbage, split, double, silent, station, bytecount");
}

QByteArray withCrc(QByteArray body)
{
    quint8 lo = 0, hi = 0;
    GetCRC(body, static_cast<qint16>(body.size()), lo, hi);
    body.append(static_cast<char>(lo));
    body.append(static_cast<char>(hi));
    return body;
}

QVector<QByteArray> spoilReply(const QByteArray &request, const QByteArray &reply, Misbehave mode)
{
    switch (mode) {
    case Misbehave::None: break;
    case Misbehave::BadCrc:
        if (!reply.isEmpty()) {
            QByteArray bad = reply;
            bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x5A);
            return {bad};
        }
        break;
    case Misbehave::Exception:
        // Any request the module would have answered gets "device failure".
        if (!reply.isEmpty())
            return {exceptionReply(request, 0x04)};
        break;
    case Misbehave::Truncate:
        if (reply.size() > 2)
            return {reply.left(reply.size() - 2)};
        break;
    case Misbehave::Garbage:
        if (!reply.isEmpty())
            return {QByteArray::fromHex("FF00A55A13")};
        break;
    case Misbehave::Split:
        if (reply.size() > 1)
            return {reply.left(reply.size() / 2), reply.mid(reply.size() / 2)};
        break;
    case Misbehave::Double:
        if (!reply.isEmpty())
            return {reply, reply};
        break;
    case Misbehave::Silent: return {};
    case Misbehave::Station:
        if (reply.size() > 2) {
            QByteArray other = reply.left(reply.size() - 2);
            other[0] = static_cast<char>(static_cast<quint8>(other[0]) + 1);
            return {withCrc(other)};
        }
        break;
    case Misbehave::ByteCount:
        if (reply.size() > 3 && reply.at(1) == 0x03) {
            QByteArray longer = reply.left(reply.size() - 2);
            longer[2] = static_cast<char>(static_cast<quint8>(longer[2]) + 2);
            longer.append(QByteArray(2, '\0'));
            return {withCrc(longer)};
        }
        break;
    }
    if (reply.isEmpty())
        return {};
    return {reply};
}
