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

QVector<TrendRun> TrendSeries::gapRuns(const QVector<TrendColumn> &columns, int channel)
{
    QVector<TrendRun> runs;
    std::optional<TrendRun> open;
    for (int k = 0; k < columns.size(); ++k) {
        const TrendCell &cell = columns[k][channel];
        if (cell.any) {
            if (open)
                runs << *open;
            open.reset();
        } else if (cell.gap) {
            if (open)
                open->to = k;
            else
                open = TrendRun{k, k};
        }
    }
    if (open)
        runs << *open;
    return runs;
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
            if (unit > 0 && (step < unit * (1 - kSlack) ||
                             std::abs(step / unit - std::round(step / unit)) > kSlack * step / unit))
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
    QByteArray line = Module::sampleCsvHeader(kTrendChannels);
    line.chop(1);
    for (int c = 0; c < kTrendChannels; ++c)
        line += ',' + QByteArray(Module::sampleColumn(c)) + "_reason";
    return line + '\n';
}

QByteArray csvCell(const QString &text)
{
    QByteArray cell = text.toUtf8();
    if (!cell.contains(',') && !cell.contains('"') && !cell.contains('\n') && !cell.contains('\r'))
        return cell;
    cell.replace('"', "\"\"");
    return '"' + cell + '"';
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
                text += QByteArray::number(s.value[c], 'f', 1);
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
