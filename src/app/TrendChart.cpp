#include "TrendChart.h"

#include "SampleRecord.h"
#include "cLiveRead.h"

#include <QDateTime>
#include <QIODevice>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const std::array<QColor, kTrendChannels> kColours{QColor(0x1f, 0x5f, 0xbf), QColor(0xd0, 0x30, 0x20)};
const std::array<const char *, kTrendChannels> kNames{"CH1", "CH2"};

} // namespace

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

bool TrendChart::saveImage(const QString &path, const QStringList &caption)
{
    const QPixmap chart = grab();
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    QImage image(chart.width(), chart.height() + (caption.isEmpty() ? 0 : caption.size() * line + 8),
                 QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Base));
    QPainter p(&image);
    p.drawPixmap(0, 0, chart);
    p.setFont(font());
    p.setPen(palette().color(QPalette::Text));
    for (int k = 0; k < caption.size(); ++k)
        p.drawText(QRect(8, chart.height() + 2 + k * line, chart.width() - 16, line), Qt::AlignLeft | Qt::AlignVCenter,
                   caption[k]);
    p.end();
    return image.save(path, "PNG");
}

QColor TrendChart::colour(int channel)
{
    return kColours[channel];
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

// The time between labels: the first of these that leaves room for them.
qint64 timeStep(qint64 span, int room)
{
    constexpr qint64 s = 1000, m = 60 * s, h = 60 * m;
    for (const qint64 step : {s,      2 * s,  5 * s, 10 * s, 15 * s, 30 * s, m,      2 * m,  5 * m,  10 * m,
                              15 * m, 30 * m, h,     2 * h,  3 * h,  6 * h,  12 * h, 24 * h, 48 * h, 168 * h})
        if (span / step <= room)
            return step;
    return span;
}

} // namespace

QVector<TrendChart::Label> TrendChart::timeLabels(qint64 t0, qint64 t1, const QRect &plot, const QFontMetrics &fm)
{
    QVector<Label> labels;
    const qint64 span = t1 - t0;
    if (span <= 0 || plot.width() < 2)
        return labels;
    constexpr int kGap = 12; // between two labels
    const int widest = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 4;
    const qint64 step = timeStep(span, std::max(1, plot.width() / (widest + 2 * kGap)));
    const QString format = step < 60 * 1000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    // Ticks fall on whole local minutes and hours, not UTC ones.
    const qint64 offset = QDateTime::fromMSecsSinceEpoch(t0).offsetFromUtc() * qint64(1000);
    for (qint64 t = ((t0 + offset) / step + 1) * step - offset; t <= t1; t += step) {
        const int x = plot.left() + int((t - t0) * plot.width() / span);
        const QString text = QDateTime::fromMSecsSinceEpoch(t).toString(format);
        QRect rect(0, plot.bottom() + 4, fm.horizontalAdvance(text) + 4, fm.height());
        rect.moveCenter(QPoint(x, rect.center().y()));
        // Kept whole inside the plot's width: the last one is not cut by the
        // window's edge nor the first pushed into the value labels.
        if (rect.right() > plot.right())
            rect.moveRight(plot.right());
        if (rect.left() < plot.left())
            rect.moveLeft(plot.left());
        if (!labels.isEmpty() && rect.left() <= labels.last().rect.right() + kGap)
            continue;
        labels << Label{rect, text, x};
    }
    return labels;
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    if (!layOut())
        return;
    const auto [t0, t1] = visibleSpan();
    const QVector<TrendColumn> columns = m_series.decimate(t0, t1, m_plot.width());
    const TrendScale scale = TrendSeries::axis(columns, m_plot.height() / (2 * fontMetrics().height()) + 1);
    paintAxes(p, scale, t0, t1);
    p.setClipRect(m_plot);
    paintGaps(p, t0, t1);
    paintLines(p, columns, scale);
    paintNotes(p);
    p.setClipping(false);
    paintLegend(p);
    paintReadout(p);
}

bool TrendChart::layOut()
{
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    // The first row holds the unit and the legend; the value labels start
    // below it so that the top one never meets them.
    m_plot = QRect(QPoint(fm.horizontalAdvance(QStringLiteral("-8888.8")) + 12, 2 * line + 6),
                   QPoint(width() - 10, height() - line - 10));
    return m_plot.width() >= 2 && m_plot.height() >= 2;
}

double TrendChart::yOf(const TrendScale &scale, double v) const
{
    return m_plot.bottom() + 0.5 - (v - scale.low) / (scale.high - scale.low) * (m_plot.height() - 1);
}

// The unit, the grid with the values' and the times' labels, the frame.
void TrendChart::paintAxes(QPainter &p, const TrendScale &scale, qint64 t0, qint64 t1) const
{
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    const QColor ink = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid).lighter(130);
    p.setPen(ink);
    p.drawText(QRect(0, 2, m_plot.left() - 6, line), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("°C"));
    const int decimals = scale.decimals();
    for (const double v : scale.ticks()) {
        const int y = int(yOf(scale, v));
        p.setPen(grid);
        p.drawLine(m_plot.left(), y, m_plot.right(), y);
        p.setPen(ink);
        p.drawText(QRect(0, y - line, m_plot.left() - 6, 2 * line), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'f', decimals));
    }
    for (const Label &label : timeLabels(t0, t1, m_plot, fm)) {
        p.setPen(grid);
        p.drawLine(label.tick, m_plot.top(), label.tick, m_plot.bottom());
        p.setPen(ink);
        p.drawText(label.rect, Qt::AlignCenter, label.text);
    }
    p.setPen(ink);
    p.drawRect(m_plot.adjusted(0, 0, -1, -1));
}

// Every gap alike, whatever its reason: a hatched band over the columns
// where the line does not run, with its reason written in it where it has
// room (the readout says it anywhere). Never a line: nothing was measured
// there.
void TrendChart::paintGaps(QPainter &p, qint64 t0, qint64 t1) const
{
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    const QColor hatch = palette().color(QPalette::Mid);
    for (const TrendGap &gap : m_series.gaps(t0, t1, m_plot.width())) {
        const QRect band(m_plot.left() + gap.from, m_plot.top(), gap.to - gap.from + 1, m_plot.height());
        p.fillRect(band, QBrush(hatch, Qt::BDiagPattern));
        const QString text = gapText(gap);
        if (band.width() >= fm.horizontalAdvance(text) + 4) {
            const QRect room = band.adjusted(0, 2 + std::max(gap.channel, 0) * line, 0, 0);
            p.fillRect(fm.boundingRect(room, Qt::AlignHCenter | Qt::AlignTop, text), palette().base());
            p.setPen(palette().color(QPalette::Text));
            p.drawText(room, Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }
}

// The lines: the vertical segments and joins per column.
void TrendChart::paintLines(QPainter &p, const QVector<TrendColumn> &columns, const TrendScale &scale) const
{
    p.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < kTrendChannels; ++c) {
        const QVector<QLineF> columnLines = segments(columns, c);
        QVector<QLineF> lines;
        lines.reserve(columnLines.size());
        for (int i = 0; i < columnLines.size(); ++i) {
            const QLineF &l = columnLines[i];
            QLineF at(m_plot.left() + l.x1() + 0.5, yOf(scale, l.y1()), m_plot.left() + l.x2() + 0.5,
                      yOf(scale, l.y2()));
            if (at.p1() == at.p2()) {
                // A flat column: the joins either side draw it; alone, it
                // still shows as a dot. (Drawn over the joins, it would
                // make a flat line look dotted.)
                const auto joins = [&](int j) {
                    return j >= 0 && j < columnLines.size() && columnLines[j].x1() != columnLines[j].x2();
                };
                const bool joined = (joins(i - 1) && columnLines[i - 1].x2() == l.x1()) ||
                                    (joins(i + 1) && columnLines[i + 1].x1() == l.x1());
                if (joined)
                    continue;
                at.setLine(at.x1(), at.y1() - 0.5, at.x2(), at.y2() + 0.5);
            }
            lines << at;
        }
        QPen pen(kColours[c], 1.5);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawLines(lines);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

// What the plot says of itself: empty, or paused.
void TrendChart::paintNotes(QPainter &p) const
{
    p.setPen(palette().color(QPalette::Text));
    if (m_series.isEmpty())
        p.drawText(m_plot, Qt::AlignCenter, tr("无数据"));
    if (isPaused())
        p.drawText(m_plot.adjusted(6, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, tr("已暂停"));
}

// Legend, top right.
void TrendChart::paintLegend(QPainter &p) const
{
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    p.setPen(palette().color(QPalette::Text));
    int x = m_plot.right();
    for (int c = kTrendChannels - 1; c >= 0; --c) {
        const QString name = QLatin1String(kNames[c]);
        x -= fm.horizontalAdvance(name);
        p.drawText(QRect(x, 2, fm.horizontalAdvance(name), line), Qt::AlignLeft | Qt::AlignVCenter, name);
        x -= 22;
        p.fillRect(x, 2 + line / 2 - 1, 16, 3, kColours[c]);
        x -= 12;
    }
}

// The readout: a line at the pointer and what lies there, in a box that
// stays inside the plot.
void TrendChart::paintReadout(QPainter &p) const
{
    if (m_hoverX < m_plot.left() || m_hoverX > m_plot.right())
        return;
    p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
    p.drawLine(m_hoverX, m_plot.top(), m_hoverX, m_plot.bottom());
    const QString text = readoutText();
    if (text.isEmpty())
        return;
    QRect box = fontMetrics().boundingRect(QRect(0, 0, 600, 200), Qt::AlignLeft, text).adjusted(-4, -3, 4, 3);
    box.moveTopLeft(QPoint(m_hoverX + 8, m_plot.top() + 6));
    if (box.right() > m_plot.right())
        box.moveRight(m_hoverX - 8);
    if (box.left() < m_plot.left())
        box.moveLeft(m_plot.left() + 1);
    p.fillRect(box, palette().color(QPalette::ToolTipBase));
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.drawText(box.adjusted(4, 3, -4, -3), Qt::AlignLeft, text);
}

QString TrendChart::gapText(const TrendGap &gap)
{
    const QString why = gap.why.isEmpty() ? tr("无读数") : cLiveRead::reasonText(gap.why);
    return gap.channel < 0 ? why : QStringLiteral("%1: %2").arg(QLatin1String(kNames[gap.channel]), why);
}

QVector<TrendGap> TrendChart::gaps() const
{
    const auto [t0, t1] = visibleSpan();
    return m_series.gaps(t0, t1, m_plot.width() >= 2 ? m_plot.width() : sizeHint().width());
}

std::optional<TrendReadout> TrendChart::readoutAtX(int x) const
{
    if (m_plot.width() < 2 || x < m_plot.left() || x > m_plot.right())
        return std::nullopt;
    const auto [t0, t1] = visibleSpan();
    const qint64 span = t1 - t0;
    // The pointer's column, from its middle: the samples drawn in it.
    const qint64 middle = t0 + ((x - m_plot.left()) * 2 + 1) * span / (2 * m_plot.width());
    return m_series.readoutAt(middle, span / m_plot.width() / 2 + 1);
}

QString TrendChart::readoutText() const
{
    const std::optional<TrendReadout> r = readoutAtX(m_hoverX);
    return r ? textOf(*r) : QString();
}

QString TrendChart::textOf(const TrendReadout &r) const
{
    QString text = QDateTime::fromMSecsSinceEpoch(r.msecs).toString(QStringLiteral("HH:mm:ss"));
    for (int c = 0; c < kTrendChannels; ++c) {
        const TrendReading &v = r.ch[c];
        text += QLatin1Char('\n') + QLatin1String(kNames[c]) + QStringLiteral(": ") +
                (v.has             ? QString::number(v.value, 'f', 1) + QStringLiteral(" °C")
                 : v.why.isEmpty() ? tr("无读数")
                                   : cLiveRead::reasonText(v.why));
    }
    return text;
}

void TrendChart::hoverAt(int x)
{
    m_hoverX = x;
    update();
}

void TrendChart::mouseMoveEvent(QMouseEvent *e)
{
    hoverAt(int(e->position().x()));
}

void TrendChart::leaveEvent(QEvent *)
{
    hoverAt(-1);
}
