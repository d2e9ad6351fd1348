#include "TrendSeries.h"

#include "CsvFile.h"

#include <QDateTime>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Index 0 of a sample's reasons means "a value"; 1 holds a none whose text
// was not kept (the empty text, or one past the table's end).
constexpr quint16 kValue = 0, kNoText = 1, kMaxReasons = 0xFFFF;

} // namespace

// ---------------------------------------------------------------- TrendSeries

TrendSeries::TrendSeries(int capacity) : m_capacity(qMax(capacity, 1))
{
    clear();
}

void TrendSeries::clear()
{
    m_ring = {};
    m_head = 0;
    m_size = 0;
    m_appended = 0;
    m_reasons = {QString(), QString()};
    m_reasonIndex = {{QString(), kNoText}};
}

quint16 TrendSeries::reasonIndex(const QString &why)
{
    // Few texts recur (failed sensor, no reply): each is kept once.
    const auto found = m_reasonIndex.constFind(why);
    if (found != m_reasonIndex.cend())
        return *found;
    if (m_reasons.size() >= kMaxReasons)
        return kNoText;
    const auto index = quint16(m_reasons.size());
    m_reasons << why;
    m_reasonIndex.insert(why, index);
    return index;
}

void TrendSeries::append(const TrendSample &s)
{
    ++m_appended;
    Stored st{s.msecsSinceEpoch, s.msecsSinceEpoch, {}, {}, false};
    if (m_size > 0) {
        const qint64 before = stored(m_size - 1).key;
        st.key = std::max(st.key, before);
        st.joins = st.key - before <= m_joinLimitMs;
    }
    for (int c = 0; c < kTrendChannels; ++c) {
        st.value[c] = s.ch[c].has ? s.ch[c].value : 0.0;
        st.why[c] = s.ch[c].has ? kValue : reasonIndex(s.ch[c].why);
    }
    if (m_size < m_capacity) {
        // Grown by hand so that the ring never holds more than its bound.
        if (m_ring.size() == m_ring.capacity())
            m_ring.reserve(std::size_t(std::min<qint64>(m_capacity, std::max<qint64>(1024, 2 * m_size))));
        m_ring.push_back(st);
        ++m_size;
    } else {
        m_ring[std::size_t(m_head)] = st;
        m_head = (m_head + 1) % m_capacity;
    }
}

const TrendSeries::Stored &TrendSeries::stored(qint64 i) const
{
    qint64 j = m_head + i;
    if (j >= m_capacity)
        j -= m_capacity;
    return m_ring[std::size_t(j)];
}

TrendReading TrendSeries::reading(const Stored &s, int c) const
{
    if (s.why[c] == kValue)
        return TrendReading::of(s.value[c]);
    return TrendReading::none(m_reasons.value(s.why[c]));
}

TrendSample TrendSeries::at(int i) const
{
    const Stored &s = stored(i);
    TrendSample out;
    out.msecsSinceEpoch = s.stamp;
    for (int c = 0; c < kTrendChannels; ++c)
        out.ch[c] = reading(s, c);
    return out;
}

std::optional<qint64> TrendSeries::firstTime() const
{
    return m_size ? std::optional<qint64>(stored(0).key) : std::nullopt;
}

std::optional<qint64> TrendSeries::lastTime() const
{
    return m_size ? std::optional<qint64>(stored(m_size - 1).key) : std::nullopt;
}

qint64 TrendSeries::lowerBound(qint64 t) const
{
    qint64 lo = 0, hi = m_size;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (stored(mid).key < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

QVector<TrendColumn> TrendSeries::decimate(qint64 t0, qint64 t1, int width) const
{
    QVector<TrendColumn> columns(std::max(width, 0));
    const qint64 span = t1 - t0;
    if (width <= 0 || span <= 0 || span > std::numeric_limits<qint64>::max() / width)
        return columns;
    std::array<bool, kTrendChannels> gapSinceValue{};
    for (qint64 i = lowerBound(t0); i < m_size; ++i) {
        const Stored &s = stored(i);
        if (s.key > t1)
            break;
        TrendColumn &column = columns[int(std::min<qint64>((s.key - t0) * width / span, width - 1))];
        if (!s.joins)
            gapSinceValue.fill(true);
        for (int c = 0; c < kTrendChannels; ++c) {
            TrendCell &cell = column[c];
            if (s.why[c] != kValue) {
                cell.gap = gapSinceValue[c] = true;
                continue;
            }
            const double v = s.value[c];
            if (!cell.any) {
                cell.any = true;
                cell.min = cell.max = cell.first = v;
                cell.breakBefore = gapSinceValue[c];
            } else {
                cell.min = std::min(cell.min, v);
                cell.max = std::max(cell.max, v);
            }
            cell.last = v;
            gapSinceValue[c] = false;
        }
    }
    return columns;
}

std::array<TrendStats, kTrendChannels> TrendSeries::stats(qint64 t0, qint64 t1) const
{
    std::array<TrendStats, kTrendChannels> out{};
    std::array<double, kTrendChannels> sum{};
    for (qint64 i = lowerBound(t0); i < m_size && stored(i).key <= t1; ++i) {
        const Stored &s = stored(i);
        for (int c = 0; c < kTrendChannels; ++c) {
            if (s.why[c] != kValue)
                continue;
            TrendStats &st = out[c];
            const double v = s.value[c];
            st.min = st.count ? std::min(st.min, v) : v;
            st.max = st.count ? std::max(st.max, v) : v;
            st.last = v;
            sum[c] += v;
            ++st.count;
        }
    }
    for (int c = 0; c < kTrendChannels; ++c)
        out[c].mean = out[c].count ? sum[c] / out[c].count : 0.0;
    return out;
}

std::optional<TrendSample> TrendSeries::valuesAt(qint64 msecs) const
{
    if (!m_size)
        return std::nullopt;
    qint64 i = lowerBound(msecs);
    if (i == m_size || (i > 0 && msecs - stored(i - 1).key <= stored(i).key - msecs))
        --i;
    return at(int(i));
}

std::optional<TrendReadout> TrendSeries::readoutAt(qint64 msecs, qint64 near) const
{
    if (!m_size)
        return std::nullopt;
    const qint64 after = lowerBound(msecs + 1); // the first past the instant
    const qint64 before = after - 1;
    qint64 nearest = after;
    if (after == m_size || (before >= 0 && msecs - stored(before).key <= stored(after).key - msecs))
        nearest = before;
    TrendReadout out;
    out.msecs = msecs;
    if (std::abs(stored(nearest).key - msecs) <= std::max<qint64>(near, 0)) {
        const Stored &s = stored(nearest);
        out.msecs = s.stamp;
        out.atSample = true;
        for (int c = 0; c < kTrendChannels; ++c)
            out.ch[c] = reading(s, c);
        return out;
    }
    // Before the first sample or past the newest nothing was read.
    if (before < 0 || after == m_size)
        return out;
    const Stored &a = stored(before), &b = stored(after), &n = stored(nearest);
    for (int c = 0; c < kTrendChannels; ++c) {
        if (a.why[c] != kValue)
            out.ch[c] = reading(a, c); // the gap a none began
        else if (!b.joins)
            out.ch[c] = TrendReading::none(QString());
        else if (b.why[c] != kValue)
            out.ch[c] = reading(b, c);
        else {
            // On the line: the nearer sample's value, at its time.
            out.ch[c] = reading(n, c);
            out.msecs = n.stamp;
        }
    }
    return out;
}

QVector<TrendGap> TrendSeries::gaps(qint64 t0, qint64 t1, int width) const
{
    QVector<TrendGap> out;
    const qint64 span = t1 - t0;
    if (width <= 0 || span <= 0 || span > std::numeric_limits<qint64>::max() / width || m_size == 0)
        return out;
    // Columns as decimate() gives them; -1 and width lie beyond the edges.
    const auto column = [&](qint64 key) -> int {
        if (key < t0)
            return -1;
        if (key > t1)
            return width;
        return int(std::min<qint64>((key - t0) * width / span, width - 1));
    };
    // A stretch on the time axis; an end at a value (or a next sample) is
    // not its own, nor a start at a value.
    struct Piece {
        qint64 start, end;
        bool startOwn, endOwn;
        quint16 why;
    };
    constexpr quint16 kNothingRead = kValue; // no none's reason: nothing was read
    // From the sample before the span to the first one after it, so that a
    // gap across an edge is found.
    const qint64 first = std::max<qint64>(lowerBound(t0) - 1, 0);
    qint64 last = lowerBound(t1 + 1);
    if (last >= m_size)
        last = m_size - 1;
    std::array<QVector<TrendGap>, kTrendChannels> perChannel;
    for (int c = 0; c < kTrendChannels; ++c) {
        QVector<Piece> pieces;
        const auto add = [&](Piece p) {
            // A none after a none of the same reason goes on with its gap;
            // a value between two gaps keeps them apart.
            if (p.startOwn && p.why != kNothingRead && !pieces.isEmpty() && pieces.last().why == p.why &&
                pieces.last().end == p.start && !pieces.last().endOwn) {
                pieces.last().end = p.end;
                pieces.last().endOwn = p.endOwn;
                return;
            }
            pieces << p;
        };
        for (qint64 i = first; i <= last; ++i) {
            const Stored &s = stored(i);
            const Stored *prev = i > 0 ? &stored(i - 1) : nullptr;
            // The piece a none began runs to this sample.
            if (!pieces.isEmpty() && pieces.last().endOwn && prev && pieces.last().end == prev->key &&
                prev->why[c] != kValue) {
                pieces.last().end = s.key;
                pieces.last().endOwn = false;
            }
            const bool prevValue = prev && prev->why[c] == kValue;
            if (s.why[c] != kValue) {
                if (prevValue && !s.joins)
                    add({prev->key, s.key, false, false, kNothingRead});
                if (prevValue && s.joins)
                    add({prev->key, s.key, false, true, s.why[c]});
                else
                    add({s.key, s.key, true, true, s.why[c]});
            } else if (prevValue && !s.joins) {
                add({prev->key, s.key, false, false, kNothingRead});
            }
        }
        for (const Piece &p : pieces) {
            TrendGap g;
            g.from = std::max(column(p.start) + (p.startOwn ? 0 : 1), 0);
            g.to = std::min(column(p.end) - (p.endOwn ? 0 : 1), width - 1);
            if (g.from > g.to)
                continue;
            g.start = p.start;
            g.end = p.end;
            g.channel = c;
            g.why = p.why == kNothingRead ? QString() : m_reasons.value(p.why);
            perChannel[c] << g;
        }
    }
    // Both channels alike are one gap: the port closed, no reply, nothing read.
    static_assert(kTrendChannels == 2, "the merge pairs two channels");
    const QVector<TrendGap> &a = perChannel[0], &b = perChannel[1];
    int i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].from < b[j].from)) {
            out << a[i++];
        } else if (i == a.size() || b[j].from < a[i].from) {
            out << b[j++];
        } else if (a[i].to == b[j].to && a[i].why == b[j].why) {
            TrendGap both = a[i++];
            both.channel = -1;
            out << both;
            ++j;
        } else {
            out << a[i++];
        }
    }
    return out;
}

TrendScale TrendSeries::axis(double min, double max, int maxTicks)
{
    if (!(min <= max) || !std::isfinite(max - min))
        return niceScale(min, max, maxTicks, kResolution);
    // A tenth of the range above and below, and half a degree at least, so
    // that a flat line lies inside the frame and its steps show.
    const double room = std::max(0.1 * (max - min), 0.5);
    return niceScale(min - room, max + room, maxTicks, kResolution);
}

TrendScale TrendSeries::axis(const QVector<TrendColumn> &columns, int maxTicks)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const TrendColumn &column : columns)
        for (const TrendCell &cell : column)
            if (cell.any) {
                lo = std::min(lo, cell.min);
                hi = std::max(hi, cell.max);
            }
    return axis(lo, hi, maxTicks);
}

QVector<double> TrendScale::ticks() const
{
    QVector<double> out;
    if (!(step > 0))
        return out;
    // Each from low, not summed step by step, so that none drifts; the last
    // one may fall a hair above high.
    for (int k = 0;; ++k) {
        const double v = low + k * step;
        if (v > high + step / 2)
            break;
        out << v;
    }
    return out;
}

int TrendScale::decimals() const
{
    int d = 0;
    for (double scaled = step; d < 6 && std::abs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10)
        ++d;
    return d;
}

TrendScale TrendSeries::niceScale(double min, double max, int maxTicks, double unit)
{
    // Three ticks can cover any range, two cannot cover one around zero.
    maxTicks = std::max(maxTicks, 3);
    if (!(min <= max) || !std::isfinite(max - min)) {
        min = 0;
        max = 100;
    } else if (min == max) {
        min -= 1;
        max += 1;
    }
    // Quotients within a billionth of a whole step count as whole: 20.1 / 0.1
    // is not quite 201 in binary.
    constexpr double kSlack = 1e-9;
    double magnitude = std::pow(10.0, std::floor(std::log10((max - min) / (maxTicks - 1))));
    for (int tries = 0; tries < 8; ++tries, magnitude *= 10) {
        for (const double m : {1.0, 2.0, 2.5, 5.0}) {
            const double step = m * magnitude;
            if (unit > 0 &&
                (step < unit * (1 - kSlack) || std::abs(step / unit - std::round(step / unit)) > kSlack * step / unit))
                continue;
            const double lowK = std::floor(min / step + kSlack), highK = std::ceil(max / step - kSlack);
            if (highK - lowK + 1 <= maxTicks)
                return {lowK * step, highK * step, step};
        }
    }
    return {min, max, max - min};
}

namespace {

QByteArray csvHeader()
{
    return Module::sampleCsvHeader(kTrendChannels, true);
}

QByteArray csvCell(const QString &text)
{
    return Module::sampleCsvText(text);
}

// The cells of a line without its end; quoted cells as written above.
std::optional<QList<QByteArray>> csvCells(const QByteArray &line)
{
    QList<QByteArray> cells;
    QByteArray cell;
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch != '"')
                cell += ch;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                cell += line[++i];
            else
                quoted = false;
        } else if (ch == ',') {
            cells << cell;
            cell.clear();
            wasQuoted = false;
        } else if (ch == '"' && cell.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else {
            cell += ch;
        }
    }
    if (quoted)
        return std::nullopt;
    cells << cell;
    return cells;
}

} // namespace

bool TrendSeries::writeCsv(QIODevice &out, ReasonText reasonText) const
{
    QByteArray text = csvHeader();
    bool first = true;
    // Lines are made with '\n' and written in the system's convention.
    const auto put = [&] {
        const QByteArray bytes = Module::systemCsv(text, first);
        first = false;
        text.clear();
        return out.write(bytes) == bytes.size();
    };
    for (qint64 i = 0; i < m_size; ++i) {
        const Stored &s = stored(i);
        text += Module::localStamp(QDateTime::fromMSecsSinceEpoch(s.stamp)).toUtf8();
        for (int c = 0; c < kTrendChannels; ++c) {
            text += ',';
            if (s.why[c] == kValue)
                text += Module::sampleCsvValue(s.value[c]);
        }
        for (int c = 0; c < kTrendChannels; ++c) {
            text += ',';
            if (s.why[c] != kValue) {
                const QString &why = m_reasons.value(s.why[c]);
                text += csvCell(reasonText ? reasonText(why) : why);
            }
        }
        text += '\n';
        if (text.size() >= 1 << 16 && !put())
            return false;
    }
    return put();
}

std::optional<QVector<TrendSample>> TrendSeries::readCsv(QIODevice &in)
{
    const QByteArray header = Module::csvLineText(in.readLine(), true) + '\n';
    const bool reasons = header == csvHeader();
    if (!reasons && header != Module::sampleCsvHeader(kTrendChannels))
        return std::nullopt;
    const int columns = 1 + kTrendChannels * (reasons ? 2 : 1);
    QVector<TrendSample> samples;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (!line.endsWith('\n'))
            return std::nullopt;
        const std::optional<QList<QByteArray>> cells = csvCells(Module::csvLineText(line, false));
        if (!cells || cells->size() != columns)
            return std::nullopt;
        const QDateTime when = QDateTime::fromString(QString::fromUtf8(cells->at(0)), Qt::ISODateWithMs);
        if (!when.isValid())
            return std::nullopt;
        TrendSample s;
        s.msecsSinceEpoch = when.toMSecsSinceEpoch();
        for (int c = 0; c < kTrendChannels; ++c) {
            const QByteArray &cell = cells->at(1 + c);
            const QString why = reasons ? QString::fromUtf8(cells->at(1 + kTrendChannels + c)) : QString();
            if (cell.isEmpty()) {
                s.ch[c] = TrendReading::none(why);
                continue;
            }
            bool ok = false;
            s.ch[c] = TrendReading::of(cell.toDouble(&ok));
            if (!ok || !why.isEmpty())
                return std::nullopt;
        }
        samples << s;
    }
    return samples;
}
