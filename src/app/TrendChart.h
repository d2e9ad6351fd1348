#pragma once
// TrendChart draws a sliding window of the trend's samples (TrendSeries).

#include "TrendSeries.h"

#include <QLineF>
#include <QStringList>
#include <QWidget>

class QPainter;

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(TrendSeries &series, QWidget *parent = nullptr);

    static constexpr std::array<int, 5> kWindowChoices{60, 300, 900, 3600, 0}; // seconds; 0: all
    void setWindow(int seconds);
    int window() const { return m_window; }

    // Paused, the visible span stays where it was while the series still
    // takes samples; resumed, it jumps to the newest.
    void setPaused(bool paused);
    bool isPaused() const { return m_frozen.has_value(); }

    // To the series, then drawn. Samples appended to the series directly are
    // drawn at the next update().
    void append(const TrendSample &s);
    void clear();
    // The chart as shown, with the lines of `caption` under it (the date,
    // the channels and their figures).
    bool saveImage(const QString &path, const QStringList &caption = {});

    std::pair<qint64, qint64> visibleSpan() const; // [t0, t1], ms since the epoch
    // One channel's line in (column, °C): a vertical segment per column and a
    // join to the previous column with a value unless a gap lies between.
    static QVector<QLineF> segments(const QVector<TrendColumn> &columns, int channel);
    static QColor colour(int channel);

    // The time axis's labels over [t0, t1] under plot: each whole, inside
    // the plot's width (none reaches into the value labels' corner), and
    // apart from the next.
    struct Label {
        QRect rect;
        QString text;
        int tick; // the x of its time
    };
    static QVector<Label> timeLabels(qint64 t0, qint64 t1, const QRect &plot, const QFontMetrics &fm);
    // The gaps of the span shown now, as last painted; and what a gap's
    // band says: its reason (none: "无读数"), after its channel's name when
    // the other channel has a value there.
    QVector<TrendGap> gaps() const;
    static QString gapText(const TrendGap &gap);
    // Where the chart last painted its plot, for the mouse and for tests.
    QRect plotRect() const { return m_plot; }

    // The one readout: at the pointer's column, over the span shown now, so
    // that it follows a chart sliding under a still pointer. Empty when
    // the pointer is off the plot or the series is empty.
    std::optional<TrendReadout> readoutAtX(int x) const;
    QString readoutText() const;
    void hoverAt(int x); // as a mouse move to column x would

    QSize sizeHint() const override { return {760, 420}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;

private:
    std::pair<qint64, qint64> spanEndingAt(qint64 end) const;
    // The layers of the chart, bottom to top. layOut() places the plot and
    // says whether it has room; the rest draw into it.
    bool layOut();
    void paintAxes(QPainter &p, const TrendScale &scale, qint64 t0, qint64 t1) const;
    void paintGaps(QPainter &p, qint64 t0, qint64 t1) const;
    void paintLines(QPainter &p, const QVector<TrendColumn> &columns, const TrendScale &scale) const;
    void paintNotes(QPainter &p) const;
    void paintLegend(QPainter &p) const;
    void paintReadout(QPainter &p) const;
    double yOf(const TrendScale &scale, double v) const; // a value's height in the plot
    QString textOf(const TrendReadout &r) const;

    TrendSeries &m_series;
    int m_window = 900;
    std::optional<std::pair<qint64, qint64>> m_frozen;
    int m_hoverX = -1;
    QRect m_plot; // as last painted, for the mouse
};
