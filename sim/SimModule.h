#pragma once
// The VK83 module as a Modbus RTU slave: its holding registers and the answer
// to one complete request frame. No I/O and no clock of its own; the pty
// server feeds it frames and the time.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>
#include <optional>

class SimModule {
public:
    struct Options {
        // Channels (and the module's own sensor) that read the fault value.
        bool faultCh1 = false;
        bool faultCh2 = false;
        bool faultModule = false;
        // Temperatures drift slowly around these, in tenths of a degree.
        qint16 ch1Base = 253;
        qint16 ch2Base = 248;
        qint16 moduleBase = 291;
        bool drift = true;
        // The two values of the debug-mode register.
        quint16 debugEnter = 0x5AA5;
        quint16 debugLeave = 0xA55A;
        // Acknowledge writes but keep the old values, as a module whose
        // settings memory has failed would.
        bool ignoreWrites = false;
    };

    // Register numbers the module answers for.
    enum Reg : quint16 {
        Model = 0x0000,
        StationAddress = 0x0001,
        Firmware = 0x0002,
        RateIndex = 0x0003,
        LineFormat = 0x0004,
        ModuleTemp = 0x0005,
        SensorType = 0x0007,
        StopBits = 0x0008,
        Parity = 0x0009,
        RandomNumber = 0x0021,
        Ch1Temp = 0x0028,
        Ch2Temp = 0x0029,
        DebugMode = 0x010A,
        Offset1 = 0x017C,
        Offset2 = 0x017D,
        OutputValue1 = 0x01A4,
        OutputValue2 = 0x01A5,
        FullScale1 = 0x01B8,
        FullScale2 = 0x01B9,
        UpperLimit1 = 0x021C,
        UpperLimit2 = 0x021D,
        LowerLimit1 = 0x0230,
        LowerLimit2 = 0x0231,
        OutputMode1 = 0x0244,
        OutputMode2 = 0x0245,
    };

    static constexpr qint16 kFaultValue = -2048;
    static constexpr quint8 kIllegalFunction = 0x01;
    static constexpr quint8 kIllegalAddress = 0x02;
    static constexpr quint8 kIllegalValue = 0x03;

    SimModule() : SimModule(Options()) {}
    explicit SimModule(const Options &options);

    // The answer to one frame (CRC included), or an empty array when a real
    // slave would stay silent: bad CRC, too short, another station.
    QByteArray handleFrame(const QByteArray &frame);

    // Time since power-on, in ms; moves the drifting temperatures.
    void setClock(qint64 ms);

    bool hasRegister(quint16 reg) const;
    // Current content as the module would answer it; 0 for an unknown register.
    quint16 value(quint16 reg) const;
    // Sets a register directly, bypassing the write rules (start-up presets).
    // A temperature register set this way holds that temperature and stops
    // the drift. False for an unknown register.
    bool preset(quint16 reg, quint16 value);

    quint8 stationAddress() const { return static_cast<quint8>(m_regs.value(StationAddress)); }
    bool debugMode() const { return m_debug; }

private:
    QByteArray readHolding(const QByteArray &frame);
    QByteArray writeSingle(const QByteArray &frame);
    QByteArray writeMultiple(const QByteArray &frame);
    // Exception code when the write of this value must be refused, else 0.
    quint8 checkWrite(quint16 reg, quint16 value) const;
    void applyWrite(quint16 reg, quint16 value);
    qint16 measured(qint16 base, double phase) const;

    Options m_opt;
    QMap<quint16, quint16> m_regs;
    bool m_debug = false;
    qint64 m_clockMs = 0;
};

// Ways the server spoils its replies on purpose, for fault tests of the tool.
enum class Misbehave {
    None,
    BadCrc,     // last CRC byte flipped
    Exception,  // exception 04 (device failure) instead of every answer
    Truncate,   // the reply without its last two bytes
    Garbage,    // bytes that are no frame at all
    Split,      // the reply in two pieces with a long pause between them
    Double,     // the reply, a long pause, the reply again
    Silent,     // no answer at all
    Station,    // the reply as if from the next station, CRC made to fit
    ByteCount,  // a read's reply with one word more than asked, CRC made to fit
};

// A frame with its CRC appended, low byte first.
QByteArray withCrc(QByteArray body);

std::optional<Misbehave> parseMisbehave(const QString &name);
QString misbehaveNames();

// The pieces to write, in order, with a pause longer than a frame gap
// between them. Empty when nothing is to be sent.
QVector<QByteArray> spoilReply(const QByteArray &request, const QByteArray &reply, Misbehave mode);
