#include "TrendChart.h"

#include "SampleRecord.h"

#include <QDateTime>
#include <QIODevice>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Index 0 of a sample's reasons means "a value"; 1 holds a none whose text
// was not kept (the empty text, or one past the table's end).
constexpr quint16 kValue = 0, kNoText = 1, kMaxReasons = 0xFFFF;

const std::array<QColor, kTrendChannels> kColours{QColor(0x1f, 0x5f, 0xbf), QColor(0xd0, 0x30, 0x20)};
const std::array<const char *, kTrendChannels> kNames{"CH1", "CH2"};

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
    Stored st{s.msecsSinceEpoch, s.msecsSinceEpoch, {}, {}};
    if (m_size > 0)
        st.key = std::max(st.key, stored(m_size - 1).key);
    for (int c = 0; c < kTrendChannels; ++c) {
        st.value[c] = s.ch[c].value.value_or(0.0);
        st.why[c] = s.ch[c].value ? kValue : reasonIndex(s.ch[c].reason);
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
    return {s.stamp, {reading(s, 0), reading(s, 1)}};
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

TrendScale TrendSeries::niceScale(double min, double max, int maxTicks)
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
            const double lowK = std::floor(min / step + kSlack), highK = std::ceil(max / step - kSlack);
            if (highK - lowK + 1 <= maxTicks)
                return {lowK * step, highK * step, step};
        }
    }
    return {min, max, max - min};
}

bool TrendSeries::writeCsv(QIODevice &out) const
{
    QByteArray text = Module::sampleCsvHeader(kTrendChannels);
    for (qint64 i = 0; i < m_size; ++i) {
        const Stored &s = stored(i);
        text += Module::localStamp(QDateTime::fromMSecsSinceEpoch(s.stamp)).toUtf8();
        for (int c = 0; c < kTrendChannels; ++c) {
            text += ',';
            if (s.why[c] == kValue)
                text += QByteArray::number(s.value[c], 'f', 1);
        }
        text += '\n';
        if (text.size() >= 1 << 16) {
            if (out.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return out.write(text) == text.size();
}

std::optional<QVector<TrendSample>> TrendSeries::readCsv(QIODevice &in)
{
    if (in.readLine() != Module::sampleCsvHeader(kTrendChannels))
        return std::nullopt;
    QVector<TrendSample> samples;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (!line.endsWith('\n'))
            return std::nullopt;
        const QList<QByteArray> cells = line.chopped(1).split(',');
        if (cells.size() != 1 + kTrendChannels)
            return std::nullopt;
        const QDateTime when = QDateTime::fromString(QString::fromUtf8(cells[0]), Qt::ISODateWithMs);
        if (!when.isValid())
            return std::nullopt;
        TrendSample s{when.toMSecsSinceEpoch(), {}};
        for (int c = 0; c < kTrendChannels; ++c) {
            const QByteArray &cell = cells[1 + c];
            if (cell.isEmpty())
                continue;
            bool ok = false;
            s.ch[c] = TrendReading::of(cell.toDouble(&ok));
            if (!ok)
                return std::nullopt;
        }
        samples << s;
    }
    return samples;
}

// ----------------------------------------------------------------- TrendChart

TrendChart::TrendChart(TrendSeries &series, QWidget *parent) : QWidget(parent), m_series(series)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
}

std::pair<qint64, qint64> TrendChart::spanEndingAt(qint64 end) const
{
    constexpr qint64 kLeast = 60 * 1000; // "all" over a few samples still spans a minute
    if (m_window > 0)
        return {end - m_window * qint64(1000), end};
    return {std::min(m_series.firstTime().value_or(end), end - kLeast), end};
}

std::pair<qint64, qint64> TrendChart::visibleSpan() const
{
    if (m_frozen)
        return *m_frozen;
    return spanEndingAt(m_series.lastTime().value_or(QDateTime::currentMSecsSinceEpoch()));
}

void TrendChart::setWindow(int seconds)
{
    m_window = std::max(seconds, 0);
    if (m_frozen) // paused, the right edge stays
        m_frozen = spanEndingAt(m_frozen->second);
    update();
}

void TrendChart::setPaused(bool paused)
{
    if (paused == isPaused())
        return;
    if (paused)
        m_frozen = visibleSpan();
    else
        m_frozen.reset();
    update();
}

void TrendChart::append(const TrendSample &s)
{
    m_series.append(s);
    if (!isPaused())
        update();
}

void TrendChart::clear()
{
    m_series.clear();
    if (m_frozen)
        m_frozen = spanEndingAt(QDateTime::currentMSecsSinceEpoch());
    update();
}

bool TrendChart::saveImage(const QString &path)
{
    return grab().save(path, "PNG");
}

QVector<QLineF> TrendChart::segments(const QVector<TrendColumn> &columns, int channel)
{
    QVector<QLineF> lines;
    int previous = -1;
    for (int k = 0; k < columns.size(); ++k) {
        const TrendCell &cell = columns[k][channel];
        if (!cell.any)
            continue;
        if (previous >= 0 && !cell.breakBefore)
            lines << QLineF(previous, columns[previous][channel].last, k, cell.first);
        lines << QLineF(k, cell.min, k, cell.max);
        previous = k;
    }
    return lines;
}

namespace {

// Digits after the point that show every tick of this step: 2.5 needs one.
int decimalsOf(double step)
{
    int d = 0;
    for (double scaled = step; d < 6 && std::abs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10)
        ++d;
    return d;
}

// The time between labels: the first of these that leaves room for them.
qint64 timeStep(qint64 span, int room)
{
    constexpr qint64 s = 1000, m = 60 * s, h = 60 * m;
    for (const qint64 step : {s, 2 * s, 5 * s, 10 * s, 15 * s, 30 * s, m, 2 * m, 5 * m, 10 * m, 15 * m, 30 * m, h, 2 * h,
                              3 * h, 6 * h, 12 * h, 24 * h, 48 * h, 168 * h})
        if (span / step <= room)
            return step;
    return span;
}

} // namespace

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    m_plot = QRect(QPoint(fm.horizontalAdvance(QStringLiteral("-8888.88")) + 10, line + 10),
                   QPoint(width() - 14, height() - line - 12));
    if (m_plot.width() < 2 || m_plot.height() < 2)
        return;

    const auto [t0, t1] = visibleSpan();
    const QVector<TrendColumn> columns = m_series.decimate(t0, t1, m_plot.width());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const TrendColumn &column : columns)
        for (const TrendCell &cell : column)
            if (cell.any) {
                lo = std::min(lo, cell.min);
                hi = std::max(hi, cell.max);
            }
    const TrendScale scale = TrendSeries::niceScale(lo, hi, m_plot.height() / (2 * line) + 1);
    const auto yOf = [&](double v) {
        return m_plot.bottom() + 0.5 - (v - scale.low) / (scale.high - scale.low) * (m_plot.height() - 1);
    };

    // Grid and the axes' labels.
    const QColor ink = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid).lighter(130);
    p.setPen(ink);
    p.drawText(QRect(0, 0, m_plot.left() - 6, line + 4), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("°C"));
    const int decimals = decimalsOf(scale.step);
    for (int k = 0;; ++k) {
        const double v = scale.low + k * scale.step;
        if (v > scale.high + scale.step / 2)
            break;
        const int y = int(yOf(v));
        p.setPen(grid);
        p.drawLine(m_plot.left(), y, m_plot.right(), y);
        p.setPen(ink);
        p.drawText(QRect(0, y - line, m_plot.left() - 6, 2 * line), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'f', decimals));
    }
    const qint64 span = t1 - t0;
    const qint64 step = timeStep(span, std::max(1, m_plot.width() / (fm.horizontalAdvance(QStringLiteral("00:00:00")) + 24)));
    const QString format = step < 60 * 1000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    // Ticks fall on whole local minutes and hours, not UTC ones.
    const qint64 offset = QDateTime::fromMSecsSinceEpoch(t0).offsetFromUtc() * qint64(1000);
    for (qint64 t = ((t0 + offset) / step + 1) * step - offset; t <= t1; t += step) {
        const int x = m_plot.left() + int((t - t0) * m_plot.width() / span);
        p.setPen(grid);
        p.drawLine(x, m_plot.top(), x, m_plot.bottom());
        p.setPen(ink);
        p.drawText(QRect(x - 50, m_plot.bottom() + 4, 100, line), Qt::AlignHCenter | Qt::AlignTop,
                   QDateTime::fromMSecsSinceEpoch(t).toString(format));
    }
    p.drawRect(m_plot.adjusted(0, 0, -1, -1));

    // The lines: the vertical segments and joins per column, then a mark
    // under each column that holds only gaps.
    p.setClipRect(m_plot);
    p.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < kTrendChannels; ++c) {
        QVector<QLineF> lines = segments(columns, c);
        for (QLineF &l : lines) {
            l = QLineF(m_plot.left() + l.x1() + 0.5, yOf(l.y1()), m_plot.left() + l.x2() + 0.5, yOf(l.y2()));
            if (l.p1() == l.p2()) // a lone flat column still shows
                l.setLine(l.x1(), l.y1() - 0.5, l.x2(), l.y2() + 0.5);
        }
        const int markY = m_plot.bottom() - 2 - 3 * c;
        for (int k = 0; k < columns.size(); ++k)
            if (columns[k][c].gap && !columns[k][c].any)
                lines << QLineF(m_plot.left() + k, markY, m_plot.left() + k + 1, markY);
        QPen pen(kColours[c], 1.5);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawLines(lines);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    if (m_series.isEmpty())
        p.drawText(m_plot, Qt::AlignCenter, tr("无数据"));
    if (isPaused()) {
        p.setPen(ink);
        p.drawText(m_plot.adjusted(6, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, tr("已暂停"));
    }
    p.setClipping(false);

    // Legend, top right.
    int x = m_plot.right();
    for (int c = kTrendChannels - 1; c >= 0; --c) {
        const QString name = QLatin1String(kNames[c]);
        x -= fm.horizontalAdvance(name);
        p.setPen(ink);
        p.drawText(x, line + 2, name);
        x -= 22;
        p.fillRect(x, line / 2 + 1, 16, 3, kColours[c]);
        x -= 12;
    }

    // Hover: a line at the mouse and the values there.
    if (m_hoverX >= m_plot.left() && m_hoverX <= m_plot.right()) {
        const QString text = hoverText(t0 + (m_hoverX - m_plot.left()) * span / m_plot.width());
        p.setPen(QPen(ink, 1, Qt::DashLine));
        p.drawLine(m_hoverX, m_plot.top(), m_hoverX, m_plot.bottom());
        if (!text.isEmpty()) {
            QRect box = fm.boundingRect(QRect(0, 0, 400, 200), Qt::AlignLeft, text).adjusted(-4, -3, 4, 3);
            box.moveTopLeft(QPoint(m_hoverX + 8, m_plot.top() + 6));
            if (box.right() > m_plot.right())
                box.moveRight(m_hoverX - 8);
            p.fillRect(box, palette().color(QPalette::ToolTipBase));
            p.setPen(palette().color(QPalette::ToolTipText));
            p.drawRect(box.adjusted(0, 0, -1, -1));
            p.drawText(box.adjusted(4, 3, -4, -3), Qt::AlignLeft, text);
        }
    }
}

QString TrendChart::hoverText(qint64 t) const
{
    const std::optional<TrendSample> s = m_series.valuesAt(t);
    if (!s)
        return {};
    QString text = QDateTime::fromMSecsSinceEpoch(s->msecsSinceEpoch).toString(QStringLiteral("HH:mm:ss"));
    for (int c = 0; c < kTrendChannels; ++c) {
        const TrendReading &r = s->ch[c];
        text += QLatin1Char('\n') + QLatin1String(kNames[c]) + QStringLiteral(": ") +
                (r.value ? QString::number(*r.value, 'f', 1) + QStringLiteral(" °C")
                         : r.reason.isEmpty() ? tr("无数据") : r.reason);
    }
    return text;
}

void TrendChart::mouseMoveEvent(QMouseEvent *e)
{
    m_hoverX = int(e->position().x());
    QString text;
    if (m_plot.width() > 0 && m_hoverX >= m_plot.left() && m_hoverX <= m_plot.right()) {
        const auto [t0, t1] = visibleSpan();
        text = hoverText(t0 + (m_hoverX - m_plot.left()) * (t1 - t0) / m_plot.width());
    }
    emit hovered(text);
    update();
}

void TrendChart::leaveEvent(QEvent *)
{
    m_hoverX = -1;
    emit hovered({});
    update();
}
