#pragma once
// The trend's samples: the two channels' temperatures against time, kept,
// reduced to pixel columns, summed up and written as CSV. No painting
// (TrendChart in the window draws them); Qt Core only.

#include "SampleRecord.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;

constexpr int kTrendChannels = 2; // CH1, CH2

// A sample as the trend keeps it: the module's sample, of which CH1 and CH2
// are drawn. A reading without a value is a gap in the line, never drawn as
// a value.
using TrendReading = Module::Reading;
using TrendSample = Module::Sample;

// One pixel column of a channel, from the samples whose time falls in it.
struct TrendCell {
    bool any = false;         // a value lies in the column
    bool gap = false;         // a sample without a value lies in the column
    bool breakBefore = false; // a sample without a value lies between the previous value and this column's first
    double min = 0, max = 0, first = 0, last = 0;
};
using TrendColumn = std::array<TrendCell, kTrendChannels>;

struct TrendStats {
    int count = 0; // values only: gaps are not counted
    double last = 0, min = 0, max = 0, mean = 0;
};

struct TrendScale {
    double low = 0, high = 0, step = 0;

    // The values of the grid lines and their labels, low to high.
    QVector<double> ticks() const;
    // Digits after the point that show every tick: a step of 2.5 needs one.
    int decimals() const;
};

// What the trend says at an instant: the sample there, or why nothing is
// there. A channel without a value and without a reason: nothing was read
// then (the window closed, the port closed, the tool busy).
struct TrendReadout {
    qint64 msecs = 0;      // the sample's own time when one is shown, else the instant asked
    bool atSample = false; // a sample lies at the instant
    std::array<TrendReading, kTrendChannels> ch;
};

// A stretch where the line does not run, whatever the reason: a channel's
// nones (a failed sensor, no reply, the port closed), or nothing read (the
// window closed, the tool busy). Drawn, read out and captioned alike.
struct TrendGap {
    int from = 0, to = 0;      // the columns it covers
    // On the time axis: from the value before (or its first none) to the
    // value after (or the newest).
    qint64 start = 0, end = 0;
    int channel = -1;          // -1: both channels alike
    QString why;               // the nones' reason; empty: nothing was read
};

class TrendSeries {
public:
    // 200,000 samples: 24 h at two a second (172,800), with room to spare.
    explicit TrendSeries(int capacity = 200000);

    // Samples come in time order. One stamped earlier than the one before
    // (the clock set back) is kept with its own stamp, which at(), valuesAt()
    // and the CSV give back, but it is placed on the time axis at the time of
    // the one before, so that the axis stays in order for the binary search:
    // the line waits at that instant until the clock passes it again.
    //
    // Two samples further apart than the join limit are not joined: nothing
    // was read between them, and the line breaks there.
    void append(const TrendSample &s);
    void clear();
    void setJoinLimitMs(qint64 ms) { m_joinLimitMs = std::max<qint64>(ms, 1); }
    qint64 joinLimitMs() const { return m_joinLimitMs; }
    static constexpr qint64 kDefaultJoinLimitMs = 3000;

    int size() const { return int(m_size); }
    bool isEmpty() const { return m_size == 0; }
    int capacity() const { return m_capacity; }
    // Samples appended since the start or the last clear(), dropped ones too.
    qint64 appended() const { return m_appended; }
    TrendSample at(int i) const; // 0: the oldest kept
    // Where the oldest and the newest lie on the time axis.
    std::optional<qint64> firstTime() const;
    std::optional<qint64> lastTime() const;

    // Column k of width columns over [t0, t1] holds the samples at t with
    // k * (t1 - t0) <= (t - t0) * width < (k + 1) * (t1 - t0), the last one
    // also t == t1. Costs one pass over the samples in [t0, t1].
    QVector<TrendColumn> decimate(qint64 t0, qint64 t1, int width) const;
    std::array<TrendStats, kTrendChannels> stats(qint64 t0, qint64 t1) const;
    std::optional<TrendSample> valuesAt(qint64 msecs) const; // the nearest sample
    // The sample within `near` of msecs, or what lies between the two around
    // it: per channel the value of the line drawn there, or the reason of
    // the gap (a none's, or nothing read). Empty series: none.
    std::optional<TrendReadout> readoutAt(qint64 msecs, qint64 near) const;
    // The gaps over [t0, t1] in width columns as decimate() lays them out:
    // for each channel the columns between the value before and the value
    // after (a none's own column at least), one per reason, in time order;
    // both channels' alike as one (channel -1). A break between two values
    // in adjacent columns covers no column and is none here.
    QVector<TrendGap> gaps(qint64 t0, qint64 t1, int width) const;

    // A range of min..max and a step of 1, 2, 2.5 or 5 × 10^n with at most
    // maxTicks ticks from low to high. min > max (or NaN): no values. With a
    // unit, steps are whole multiples of it.
    static TrendScale niceScale(double min, double max, int maxTicks, double unit = 0);
    // The chart's axis for values in min..max: room above and below (no
    // line on the frame) and steps of whole tenths, the module's resolution.
    static constexpr double kResolution = 0.1;
    static TrendScale axis(double min, double max, int maxTicks);
    // The axis for the values in these columns, of either channel.
    static TrendScale axis(const QVector<TrendColumn> &columns, int maxTicks);

    // "time,ch1,ch2,ch1_reason,ch2_reason": local time with its offset,
    // values to a tenth with a point, an empty cell for a none and its
    // reason after the values (through `reasonText`, e.g. into the window's
    // language; quoted where it holds a comma or a quote). The first three
    // columns are those of every sample table. Read back: either shape.
    using ReasonText = QString (*)(const QString &why);
    bool writeCsv(QIODevice &out, ReasonText reasonText = nullptr) const;
    static std::optional<QVector<TrendSample>> readCsv(QIODevice &in);

    static constexpr std::size_t bytesPerSample() { return sizeof(Stored); }

private:
    struct Stored {
        qint64 key;   // place on the time axis: never before the one before
        qint64 stamp; // the sample's own time
        std::array<double, kTrendChannels> value;
        std::array<quint16, kTrendChannels> why; // 0: a value; else an index into m_reasons
        bool joins;                              // the line may run from the sample before
    };
    const Stored &stored(qint64 i) const;
    qint64 lowerBound(qint64 t) const; // first index with key >= t
    quint16 reasonIndex(const QString &why);
    TrendReading reading(const Stored &s, int c) const;

    int m_capacity;
    qint64 m_joinLimitMs = kDefaultJoinLimitMs;
    std::vector<Stored> m_ring;
    qint64 m_head = 0; // index of the oldest once the ring is full
    qint64 m_size = 0;
    qint64 m_appended = 0;
    QVector<QString> m_reasons;
    QHash<QString, quint16> m_reasonIndex;
};
