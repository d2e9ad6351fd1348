#pragma once
// TrendChart draws a sliding window of the trend's samples (TrendSeries).

#include "TrendSeries.h"

#include <QLineF>
#include <QWidget>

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
    bool saveImage(const QString &path);

    std::pair<qint64, qint64> visibleSpan() const; // [t0, t1], ms since the epoch
    // One channel's line in (column, °C): a vertical segment per column and a
    // join to the previous column with a value unless a gap lies between.
    static QVector<QLineF> segments(const QVector<TrendColumn> &columns, int channel);

    QSize sizeHint() const override { return {760, 420}; }

signals:
    void hovered(const QString &text); // empty when the mouse leaves

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;

private:
    std::pair<qint64, qint64> spanEndingAt(qint64 end) const;
    QString hoverText(qint64 t) const;

    TrendSeries &m_series;
    int m_window = 900;
    std::optional<std::pair<qint64, qint64>> m_frozen;
    int m_hoverX = -1;
    QRect m_plot; // as last painted, for the mouse
};
