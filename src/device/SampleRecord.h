#pragma once
// A sample of the module's temperatures, and how it is written wherever
// samples are kept (vk83ctl watch and its MQTT payloads, the window's live
// readings and record): one shape and one format, so that one script reads
// both.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Module {

struct Register;

// The channels of a sample, in the order every record writes them.
enum SampleChannel : int { Ch1 = 0, Ch2 = 1, ModuleTemperature = 2 };
constexpr int kSampleChannels = 3;

// One channel's reading: a value, or none with why. fault: the module
// answered with the sensor fault mark (no value either).
struct Reading {
    bool has = false;
    double value = 0;
    bool answered = false; // the module gave the register's word
    quint16 word = 0;      // that word, as sent
    bool fault = false;
    QString why;

    // The register's word as the module gave it: a value, or the fault mark.
    static Reading of(const Register &r, quint16 word);
    // A value in the register's unit, as a record read back holds it.
    static Reading of(double value);
    static Reading none(const QString &why);

    bool operator==(const Reading &o) const
    {
        return has == o.has && (!has || value == o.value) && fault == o.fault && why == o.why;
    }
};

struct Sample {
    qint64 msecsSinceEpoch = 0; // UTC instant
    Reading ch[kSampleChannels]; // by SampleChannel

    bool operator==(const Sample &o) const
    {
        for (int k = 0; k < kSampleChannels; ++k)
            if (!(ch[k] == o.ch[k]))
                return false;
        return msecsSinceEpoch == o.msecsSinceEpoch;
    }
};

// The column of a channel in every sample table: "ch1", "ch2", "module_temp".
// Inline: vk83ctl's MQTT module names its payload's members by it alone.
inline const char *sampleColumn(int channel)
{
    constexpr const char *kColumns[kSampleChannels] = {"ch1", "ch2", "module_temp"};
    return channel >= 0 && channel < kSampleChannels ? kColumns[channel] : "";
}
// The header line of a sample table of the first `channels` channels, the
// time column first: "time,ch1,ch2\n"; with reasons, a reason column per
// channel after the values: "time,ch1,ch2,ch1_reason,ch2_reason\n".
QByteArray sampleCsvHeader(int channels, bool reasons = false);
// The cells of every sample table: a value is a number to a tenth with a
// point ("25.3", "-0.5", "20.0"), and a channel without one has an empty
// cell and its reason in its reason column (quoted where it holds a comma,
// a quote or a line end), so that a cell is a number or empty.
QByteArray sampleCsvValue(double value);
QByteArray sampleCsvText(const QString &text);

// The name of the time column of a sample table.
constexpr const char *kStampColumn = "time";

// ISO 8601 in local time with its offset, "+00:00" included: the clock on
// the wall, and still one instant wherever the record is read.
QString localStamp(const QDateTime &when);
// The same for an instant, through the system's zone kept from one call to
// the next and looked up again at most once a minute: a local conversion of
// its own would have the C library look the zone's file up each time, and a
// watch stamps every sample. Safe from any thread.
QString localStamp(qint64 msecsSinceEpoch);

} // namespace Module
