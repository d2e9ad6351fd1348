// Figures for the trend chart: 24 h of samples at two a second (172,800,
// with a few gaps), the time to take them, and the median time of a paint
// of the chart at its own size (760×420) for the whole day, the last hour
// and the last minute. Printed as one JSON document, not judged.
#include "TrendChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSamples = 24 * 60 * 60 * 2;
constexpr int kPaints = 40;

double medianPaintMs(TrendChart &chart, QImage &image)
{
    std::vector<double> ms;
    for (int i = 0; i < kPaints + 3; ++i) {
        QElapsedTimer t;
        t.start();
        chart.render(&image);
        if (i >= 3) // the first few warm the caches and the fonts
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QJsonObject out;

    // A slow sine with noise; CH1's sensor fails now and then, and the module
    // gives no reply for a minute in the middle of the day.
    std::vector<TrendSample> samples;
    samples.reserve(kSamples);
    const qint64 start = 1730606400000;
    int gaps = 0;
    for (int i = 0; i < kSamples; ++i) {
        const double base = 25 + 10 * std::sin(i / 20000.0) + ((i * 7919) % 13 - 6) / 10.0;
        TrendSample s;
        s.msecsSinceEpoch = start + i * qint64(500);
        s.ch[0] = TrendReading::of(std::round(base * 10) / 10);
        s.ch[1] = TrendReading::of(std::round((base + 3) * 10) / 10);
        if (i % 10007 == 0)
            s.ch[0] = TrendReading::none(QStringLiteral("传感器故障"));
        if (i >= kSamples / 2 && i < kSamples / 2 + 120)
            s.ch[0] = s.ch[1] = TrendReading::none(QStringLiteral("无应答"));
        gaps += !s.ch[0].has + !s.ch[1].has;
        samples.push_back(s);
    }

    TrendSeries series;
    QElapsedTimer t;
    t.start();
    for (const TrendSample &s : samples)
        series.append(s);
    out[QStringLiteral("samples")] = series.size();
    out[QStringLiteral("gap_readings")] = gaps;
    out[QStringLiteral("append_all_ms")] = double(t.nsecsElapsed()) / 1e6;
    out[QStringLiteral("bytes_per_sample")] = int(TrendSeries::bytesPerSample());
    out[QStringLiteral("capacity")] = series.capacity();
    out[QStringLiteral("bytes_at_capacity")] = double(TrendSeries::bytesPerSample()) * series.capacity();

    TrendChart chart(series);
    out[QStringLiteral("chart_width")] = chart.width();
    out[QStringLiteral("chart_height")] = chart.height();
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (const auto &[name, seconds] :
         {std::pair{"paint_all_ms", 0}, {"paint_60min_ms", 3600}, {"paint_1min_ms", 60}}) {
        chart.setWindow(seconds);
        out[QLatin1String(name)] = medianPaintMs(chart, image);
    }
    out[QStringLiteral("paints_per_figure")] = kPaints;
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    return 0;
}
