// The trend's samples: the columns drawn from them against every sample
// looked at one by one, the lines' breaks at gaps, the Y scale, the bound,
// the statistics, the CSV; and the chart drawing and saving what it has.
#include "SampleRecord.h"
#include "TestEnv.h"
#include "TrendChart.h"

#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <set>

namespace {

const QString kFailed = QStringLiteral("传感器故障");
const QString kNoReply = QStringLiteral("无应答");

TrendSample sample(qint64 ms, std::optional<double> ch1, std::optional<double> ch2)
{
    TrendSample s;
    s.msecsSinceEpoch = ms;
    s.ch[0] = ch1 ? TrendReading::of(*ch1) : TrendReading::none(kFailed);
    s.ch[1] = ch2 ? TrendReading::of(*ch2) : TrendReading::none(kNoReply);
    return s;
}

// Samples at random steps of 1 ms..1.5 s, values in tenths of a degree, about
// one reading in gapShare a none.
QVector<TrendSample> randomSamples(quint32 seed, int count, double gapShare)
{
    QRandomGenerator rng(seed);
    QVector<TrendSample> out;
    qint64 t = 1700000000000;
    for (int i = 0; i < count; ++i) {
        t += 1 + rng.bounded(1500);
        std::array<std::optional<double>, 2> v;
        for (auto &x : v)
            if (rng.generateDouble() >= gapShare)
                x = (rng.bounded(4000) - 1000) / 10.0;
        out << sample(t, v[0], v[1]);
    }
    return out;
}

// Whether a sample at t lies in column k of width over [t0, t1], written out
// as the column's bounds rather than as a division.
bool inColumn(qint64 t, qint64 t0, qint64 t1, int width, int k)
{
    const qint64 span = t1 - t0, at = (t - t0) * width;
    return t >= t0 && t <= t1 && ((at >= k * span && at < (k + 1) * span) || (k == width - 1 && t == t1));
}

// Samples written as "v@ms=value" (both channels that value), "g@ms" (both
// channels a none, CH1 a failed sensor and CH2 no reply) or "p@ms" (both
// channels a none for the port's loss).
QVector<TrendSample> parseSamples(const QString &text)
{
    QVector<TrendSample> out;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = item.mid(2).split(QLatin1Char('='));
        const qint64 ms = parts[0].toLongLong();
        if (item.startsWith(QLatin1Char('v'))) {
            out << sample(ms, parts[1].toDouble(), parts[1].toDouble());
        } else if (item.startsWith(QLatin1Char('p'))) {
            TrendSample lost;
            lost.msecsSinceEpoch = ms;
            lost.ch[0] = lost.ch[1] = TrendReading::none(QStringLiteral("串口已断开"));
            out << lost;
        } else
            out << sample(ms, std::nullopt, std::nullopt);
    }
    return out;
}

// A pixel of the channel's colour, or near it where the line is smoothed.
bool inkOf(QRgb pixel, int channel)
{
    const QColor c = TrendChart::colour(channel);
    return std::abs(qRed(pixel) - c.red()) + std::abs(qGreen(pixel) - c.green()) + std::abs(qBlue(pixel) - c.blue()) <
           90;
}

QString readoutString(const TrendReadout &r)
{
    QStringList parts{QString::number(r.msecs), r.atSample ? QStringLiteral("at") : QStringLiteral("between")};
    for (const TrendReading &v : r.ch)
        parts << (v.has ? QString::number(v.value, 'f', 1) : v.why.isEmpty() ? QStringLiteral("-") : v.why);
    return parts.join(QLatin1Char('|'));
}

} // namespace

// A CSV file's text with LF line ends and no byte order mark, whatever the
// system's convention.
QByteArray asLf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes.replace("\r\n", "\n");
}

class TestTrendChart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestEnv::prepare(); }

    // Every column's min, max, value and gap flags as the samples under it
    // say, one by one; and the line joins two columns exactly when no none
    // lies between their values.
    void decimationKeepsExtremesAndBreaks_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("gapShare");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("from"); // share of the data's span where the window starts
        QTest::addColumn<double>("to");
        QTest::newRow("all, dense") << 1u << 20000 << 0.05 << 760 << 0.0 << 1.0;
        QTest::newRow("middle, dense") << 2u << 20000 << 0.05 << 500 << 0.3 << 0.6;
        QTest::newRow("sparse: more columns than samples") << 3u << 300 << 0.2 << 1000 << 0.0 << 1.0;
        QTest::newRow("window past both ends") << 4u << 3000 << 0.1 << 333 << -0.2 << 1.3;
        QTest::newRow("mostly gaps") << 5u << 5000 << 0.8 << 400 << 0.1 << 0.9;
        QTest::newRow("one column") << 6u << 1000 << 0.1 << 1 << 0.0 << 1.0;
    }
    void decimationKeepsExtremesAndBreaks()
    {
        QFETCH(quint32, seed);
        QFETCH(int, count);
        QFETCH(double, gapShare);
        QFETCH(int, width);
        QFETCH(double, from);
        QFETCH(double, to);
        const QVector<TrendSample> samples = randomSamples(seed, count, gapShare);
        TrendSeries series;
        for (const TrendSample &s : samples)
            series.append(s);
        const qint64 first = samples.first().msecsSinceEpoch, span = samples.last().msecsSinceEpoch - first;
        const qint64 t0 = first + qint64(from * span), t1 = first + qint64(to * span);
        const QVector<TrendColumn> columns = series.decimate(t0, t1, width);
        QCOMPARE(columns.size(), width);

        for (int c = 0; c < kTrendChannels; ++c) {
            std::set<std::pair<int, int>> joins;
            int previous = -1, gapsSeen = 0;
            bool gapSincePrevious = false;
            for (int k = 0; k < width; ++k) {
                TrendCell want;
                for (const TrendSample &s : samples) {
                    if (!inColumn(s.msecsSinceEpoch, t0, t1, width, k))
                        continue;
                    const std::optional<double> v = s.ch[c].has ? std::optional<double>(s.ch[c].value) : std::nullopt;
                    if (!v) {
                        want.gap = gapSincePrevious = true;
                        ++gapsSeen;
                        continue;
                    }
                    if (!want.any) {
                        want.first = want.min = want.max = *v;
                        if (previous >= 0 && !gapSincePrevious)
                            joins.insert({previous, k});
                    }
                    want.any = true;
                    want.min = std::min(want.min, *v);
                    want.max = std::max(want.max, *v);
                    want.last = *v;
                    gapSincePrevious = false;
                }
                if (want.any)
                    previous = k;
                const TrendCell &got = columns[k][c];
                const QString where = QStringLiteral("channel %1 column %2").arg(c + 1).arg(k);
                QVERIFY2(got.any == want.any && got.gap == want.gap, qPrintable(where));
                if (want.any)
                    QVERIFY2(got.min == want.min && got.max == want.max && got.first == want.first &&
                                 got.last == want.last,
                             qPrintable(where));
            }
            if (gapShare > 0.5)
                QVERIFY(gapsSeen > 0);

            std::set<std::pair<int, int>> drawnJoins;
            int verticals = 0;
            for (const QLineF &l : TrendChart::segments(columns, c)) {
                if (l.x1() == l.x2()) {
                    const TrendCell &cell = columns[int(l.x1())][c];
                    QVERIFY(cell.any && l.y1() == cell.min && l.y2() == cell.max);
                    ++verticals;
                } else {
                    drawnJoins.insert({int(l.x1()), int(l.x2())});
                }
            }
            QCOMPARE(verticals, int(std::count_if(columns.cbegin(), columns.cend(),
                                                  [c](const TrendColumn &col) { return col[c].any; })));
            QVERIFY2(drawnJoins == joins, qPrintable(QStringLiteral("channel %1: %2 joins drawn, %3 wanted")
                                                         .arg(c + 1)
                                                         .arg(drawnJoins.size())
                                                         .arg(joins.size())));
        }
    }

    // Three columns of a second each over [0, 3 s]: CH1's samples given as
    // "v@ms" (a value) or "g@ms" (a none); CH2 always has a value.
    void gapsBreakLines_data()
    {
        QTest::addColumn<QString>("ch1");
        QTest::addColumn<QString>("joins"); // CH1's joins as "a-b"
        QTest::newRow("gap column between") << "v@100 g@1500 v@2100" << "";
        QTest::newRow("empty column between") << "v@100 v@2100" << "0-2";
        QTest::newRow("gap after the value, same column") << "v@100 g@900 v@1200 v@2100" << "1-2";
        QTest::newRow("gap before the value, next column") << "v@100 g@1100 v@1200 v@2100" << "1-2";
        QTest::newRow("value, gap, value in one column") << "v@100 g@200 v@300 v@1500" << "0-1";
        QTest::newRow("no gap") << "v@100 v@1500 v@2500" << "0-1 1-2";
        QTest::newRow("only gaps") << "g@100 g@1500 g@2500" << "";
    }
    void gapsBreakLines()
    {
        QFETCH(QString, ch1);
        QFETCH(QString, joins);
        TrendSeries series;
        for (const QString &item : ch1.split(QLatin1Char(' '))) {
            const qint64 ms = item.mid(2).toLongLong();
            series.append(
                sample(ms, item.startsWith(QLatin1Char('v')) ? std::optional<double>(ms / 100.0) : std::nullopt, 20.0));
        }
        const QVector<TrendColumn> columns = series.decimate(0, 3000, 3);
        QStringList drawn;
        for (const QLineF &l : TrendChart::segments(columns, 0))
            if (l.x1() != l.x2())
                drawn << QStringLiteral("%1-%2").arg(l.x1()).arg(l.x2());
        QCOMPARE(drawn.join(QLatin1Char(' ')), joins);
        // CH2's line goes on through CH1's gaps.
        int ch2Joins = 0;
        for (const QLineF &l : TrendChart::segments(columns, 1))
            ch2Joins += l.x1() != l.x2();
        int ch2Columns = 0;
        for (const TrendColumn &col : columns)
            ch2Columns += col[1].any;
        QCOMPARE(ch2Joins, ch2Columns - 1);
    }

    void niceScale_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("maxTicks");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("step");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("tenths") << 20.1 << 20.4 << 6 << 20.1 << 20.4 << 0.1;
        QTest::newRow("tenths not quite whole in binary") << 0.3 << 1.1 << 10 << 0.3 << 1.1 << 0.1;
        QTest::newRow("hundredths a little over whole") << 0.01 << 0.07 << 7 << 0.01 << 0.07 << 0.01;
        QTest::newRow("across zero") << -5.0 << 37.0 << 6 << -10.0 << 40.0 << 10.0;
        QTest::newRow("flat") << 25.0 << 25.0 << 6 << 24.0 << 26.0 << 0.5;
        QTest::newRow("no values") << inf << -inf << 6 << 0.0 << 100.0 << 20.0;
        QTest::newRow("NaN") << std::nan("") << std::nan("") << 6 << 0.0 << 100.0 << 20.0;
        QTest::newRow("thermocouple") << 1200.0 << 1800.0 << 6 << 1200.0 << 1800.0 << 200.0;
        QTest::newRow("large") << 0.0 << 1e6 << 6 << 0.0 << 1e6 << 2e5;
        QTest::newRow("step 2.5") << 0.0 << 10.0 << 5 << 0.0 << 10.0 << 2.5;
        QTest::newRow("below zero") << -37.5 << -20.2 << 6 << -40.0 << -20.0 << 5.0;
        QTest::newRow("many ticks") << -5.0 << 37.0 << 30 << -6.0 << 38.0 << 2.0;
    }
    void niceScale()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, maxTicks);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, step);
        const TrendScale s = TrendSeries::niceScale(min, max, maxTicks);
        QCOMPARE(s.low, low);
        QCOMPARE(s.high, high);
        QCOMPARE(s.step, step);
        // Readable, within the tick budget, and around the values.
        const double mantissa = s.step / std::pow(10.0, std::floor(std::log10(s.step)));
        QVERIFY(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 2.5) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9);
        QVERIFY(s.high > s.low);
        QVERIFY(std::round((s.high - s.low) / s.step) + 1 <= maxTicks);
        if (min <= max)
            QVERIFY(s.low <= min + 1e-9 * s.step && s.high >= max - 1e-9 * s.step);
    }

    // The grid's values as the chart labels them: from low through high
    // (one a hair above high by binary sums included), in the digits
    // the step needs.
    void scaleTicks_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("labels");
        QTest::newRow("halves") << 19.5 << 22.0 << 0.5 << "19.5 20.0 20.5 21.0 21.5 22.0";
        QTest::newRow("the last a hair above high") << 20.1 << 20.7 << 0.1 << "20.1 20.2 20.3 20.4 20.5 20.6 20.7";
        QTest::newRow("step 2.5") << 0.0 << 10.0 << 2.5 << "0.0 2.5 5.0 7.5 10.0";
        QTest::newRow("hundredths") << 0.01 << 0.07 << 0.01 << "0.01 0.02 0.03 0.04 0.05 0.06 0.07";
        QTest::newRow("whole hundreds") << 1200.0 << 1800.0 << 200.0 << "1200 1400 1600 1800";
        QTest::newRow("below zero") << -40.0 << -20.0 << 5.0 << "-40 -35 -30 -25 -20";
        QTest::newRow("no step") << 0.0 << 100.0 << 0.0 << "";
    }
    void scaleTicks()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, step);
        QFETCH(QString, labels);
        const TrendScale scale{low, high, step};
        QStringList shown;
        for (const double v : scale.ticks())
            shown << QString::number(v, 'f', scale.decimals());
        QCOMPARE(shown.join(QLatin1Char(' ')), labels);
    }

    // The axis over columns covers the values of both channels, and a none
    // is no value: CH1 20..21 with a failed sensor, CH2 up to 24.
    void axisOverColumns()
    {
        TrendSeries series;
        series.append(sample(0, 20.0, 22.0));
        series.append(sample(1000, std::nullopt, 24.0));
        series.append(sample(2000, 21.0, std::nullopt));
        const QVector<TrendColumn> columns = series.decimate(0, 2000, 3);
        const TrendScale axis = TrendSeries::axis(columns, 8);
        const TrendScale expected = TrendSeries::axis(20.0, 24.0, 8);
        QCOMPARE(axis.low, expected.low);
        QCOMPARE(axis.high, expected.high);
        QCOMPARE(axis.step, expected.step);
        const TrendScale none = TrendSeries::axis(TrendSeries().decimate(0, 2000, 3), 8);
        const TrendScale noValues =
            TrendSeries::axis(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 8);
        QCOMPARE(none.low, noValues.low);
        QCOMPARE(none.high, noValues.high);
    }

    // Past its bound the series lets the oldest go, keeps the rest in order,
    // and says from when it holds data.
    void boundDropsOldest()
    {
        constexpr int kBound = 5;
        TrendSeries series(kBound);
        QVector<TrendSample> all;
        for (int n = 1; n <= 4 * kBound + 2; ++n) {
            all << sample(n * 1000, n % 3 ? std::optional<double>(n) : std::nullopt, -n);
            series.append(all.last());
            const int kept = std::min(n, kBound);
            QCOMPARE(series.size(), kept);
            QCOMPARE(series.capacity(), kBound);
            QCOMPARE(series.firstTime(), std::optional<qint64>(all[n - kept].msecsSinceEpoch));
            for (int i = 0; i < kept; ++i)
                QCOMPARE(series.at(i), all[n - kept + i]);
            // The dropped values are gone from the drawing too.
            const QVector<TrendColumn> whole = series.decimate(0, 100000, 1);
            QCOMPARE(whole[0][1].min, double(-n));
            QCOMPARE(whole[0][1].max, double(-(n - kept + 1)));
        }
        series.clear();
        QVERIFY(series.isEmpty());
        QCOMPARE(series.firstTime(), std::nullopt);
        QCOMPARE(series.valuesAt(0), std::nullopt);
        series.append(sample(42, 1.5, std::nullopt));
        QCOMPARE(series.size(), 1);
        QCOMPARE(series.at(0), sample(42, 1.5, std::nullopt));
    }

    // CH1: 10, none, 30, 20, none at 1..5 s; CH2: only nones.
    void statsExcludeGaps_data()
    {
        QTest::addColumn<qint64>("t0");
        QTest::addColumn<qint64>("t1");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("last");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("mean");
        QTest::newRow("all") << qint64(0) << qint64(9000) << 3 << 20.0 << 10.0 << 30.0 << 20.0;
        QTest::newRow("from the gap") << qint64(2000) << qint64(5000) << 2 << 20.0 << 20.0 << 30.0 << 25.0;
        QTest::newRow("ends at bounds") << qint64(1000) << qint64(3000) << 2 << 30.0 << 10.0 << 30.0 << 20.0;
        QTest::newRow("gaps only") << qint64(4500) << qint64(5000) << 0 << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("before the data") << qint64(0) << qint64(999) << 0 << 0.0 << 0.0 << 0.0 << 0.0;
    }
    void statsExcludeGaps()
    {
        QFETCH(qint64, t0);
        QFETCH(qint64, t1);
        QFETCH(int, count);
        QFETCH(double, last);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, mean);
        TrendSeries series;
        const std::optional<double> ch1[] = {10.0, std::nullopt, 30.0, 20.0, std::nullopt};
        for (int i = 0; i < 5; ++i)
            series.append(sample((i + 1) * 1000, ch1[i], std::nullopt));
        const auto st = series.stats(t0, t1);
        QCOMPARE(st[0].count, count);
        QCOMPARE(st[0].last, last);
        QCOMPARE(st[0].min, min);
        QCOMPARE(st[0].max, max);
        QCOMPARE(st[0].mean, mean);
        QCOMPARE(st[1].count, 0);
    }

    // The sample nearest the mouse, a none with its reason.
    void valuesAt_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<qint64>("found");
        QTest::newRow("before all") << qint64(-5000) << qint64(1000);
        QTest::newRow("nearer the first") << qint64(1400) << qint64(1000);
        QTest::newRow("nearer the gap") << qint64(1600) << qint64(2000);
        QTest::newRow("half way: the earlier") << qint64(3000) << qint64(2000);
        QTest::newRow("nearer the last") << qint64(3100) << qint64(4000);
        QTest::newRow("after all") << qint64(99000) << qint64(4000);
    }
    void valuesAt()
    {
        QFETCH(qint64, at);
        QFETCH(qint64, found);
        TrendSeries series;
        const QVector<TrendSample> samples = {sample(1000, 20.5, 21.0), sample(2000, std::nullopt, 22.0),
                                              sample(4000, 23.5, std::nullopt)};
        for (const TrendSample &s : samples)
            series.append(s);
        const std::optional<TrendSample> got = series.valuesAt(at);
        QVERIFY(got);
        const auto want = std::find_if(samples.cbegin(), samples.cend(),
                                       [found](const TrendSample &s) { return s.msecsSinceEpoch == found; });
        QCOMPARE(*got, *want);
    }

    // The clock set back: the sample is kept with its own stamp and drawn at
    // the time of the one before.
    void clockSetBack()
    {
        TrendSeries series;
        for (const auto &[ms, v] : {std::pair{1000, 1.0}, {2000, 2.0}, {1500, 9.0}, {3000, 3.0}})
            series.append(sample(ms, v, v));
        QCOMPARE(series.size(), 4);
        QCOMPARE(series.at(2).msecsSinceEpoch, qint64(1500));
        QCOMPARE(series.lastTime(), std::optional<qint64>(3000));
        const QVector<TrendColumn> columns = series.decimate(0, 4000, 4);
        QCOMPARE(columns[1][0].max, 1.0);
        QCOMPARE(columns[2][0].min, 2.0);
        QCOMPARE(columns[2][0].max, 9.0);
        QCOMPARE(series.stats(0, 4000)[0].count, 4);
        QBuffer csv;
        QVERIFY(csv.open(QIODevice::ReadWrite));
        QVERIFY(series.writeCsv(csv));
        csv.seek(0);
        const auto back = TrendSeries::readCsv(csv);
        QVERIFY(back && back->size() == 4);
        QCOMPARE(back->at(2).msecsSinceEpoch, qint64(1500));
    }

    // Written and read back: the same instants and values, nones as empty
    // cells, in any zone, across a change of offset; a point, never the
    // locale's comma.
    void csvRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("offsets");
        QTest::newRow("UTC") << QByteArray("UTC") << QStringList{QStringLiteral("+00:00")};
        QTest::newRow("half hour") << QByteArray("Asia/Kolkata") << QStringList{QStringLiteral("+05:30")};
        QTest::newRow("summer time ends")
            << QByteArray("America/New_York") << QStringList{QStringLiteral("-04:00"), QStringLiteral("-05:00")};
    }
    void csvRoundTrip()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, offsets);
#ifdef Q_OS_WIN
        // Only the C library of Linux takes its zone from TZ.
        if (zone != "UTC")
            QSKIP("the time zone is set through TZ on Linux only");
#endif
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        const QLocale oldLocale;
        QLocale::setDefault(QLocale(QLocale::German));
        const auto restore = qScopeGuard([&] {
            qputenv("TZ", oldZone);
            QLocale::setDefault(oldLocale);
        });

        // Every 7 min 13.25 s from 2024-11-03 04:00 UTC, over New York's
        // hour that comes twice.
        QVector<TrendSample> samples = randomSamples(7, 40, 0.2);
        for (int i = 0; i < samples.size(); ++i)
            samples[i].msecsSinceEpoch = 1730606400000 + i * 433250;
        TrendSeries series;
        for (const TrendSample &s : samples)
            series.append(s);
        QBuffer csv;
        QVERIFY(csv.open(QIODevice::ReadWrite));
        QVERIFY(series.writeCsv(csv));
        const QByteArray bytes = asLf(csv.data());

        QVERIFY(bytes.startsWith("time,ch1,ch2,ch1_reason,ch2_reason\n"));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), samples.size() + 2); // header, samples, "" after the last "\n"
        QVERIFY(lines.last().isEmpty());
        QSet<QString> seenOffsets;
        for (int i = 0; i < samples.size(); ++i) {
            const QList<QByteArray> cells = lines[i + 1].split(',');
            QCOMPARE(cells.size(), 1 + 2 * kTrendChannels);
            const QString stamp = QString::fromUtf8(cells[0]);
            QCOMPARE(stamp, Module::localStamp(QDateTime::fromMSecsSinceEpoch(samples[i].msecsSinceEpoch)));
            seenOffsets << stamp.right(6);
            for (int c = 0; c < kTrendChannels; ++c) {
                const std::optional<double> v =
                    samples[i].ch[c].has ? std::optional<double>(samples[i].ch[c].value) : std::nullopt;
                QCOMPARE(cells[1 + c], v ? QByteArray::number(*v, 'f', 1) : QByteArray());
                QCOMPARE(cells[1 + kTrendChannels + c], v ? QByteArray() : samples[i].ch[c].why.toUtf8());
                if (v && *v != std::trunc(*v))
                    QVERIFY(cells[1 + c].contains('.'));
            }
        }
        QCOMPARE(QStringList(seenOffsets.cbegin(), seenOffsets.cend()).size(), offsets.size());
        for (const QString &o : offsets)
            QVERIFY2(seenOffsets.contains(o), qPrintable(o));

        csv.seek(0);
        const std::optional<QVector<TrendSample>> back = TrendSeries::readCsv(csv);
        QVERIFY(back);
        QCOMPARE(*back, samples);
    }

    // Reasons that hold a comma or a quote come back as they were; a file
    // of the shape before the reasons (time,ch1,ch2) still reads.
    void csvReasonsQuoted()
    {
        TrendSeries series;
        TrendSample s = sample(1730606400000, std::nullopt, 21.5);
        s.ch[0] = TrendReading::none(QStringLiteral("Exception, code \"4\""));
        series.append(s);
        series.append(sample(1730606401000, 20.5, std::nullopt));
        QBuffer csv;
        QVERIFY(csv.open(QIODevice::ReadWrite));
        QVERIFY(series.writeCsv(csv, [](const QString &why) { return QStringLiteral("<%1>").arg(why); }));
        const QList<QByteArray> lines = asLf(csv.data()).split('\n');
        QVERIFY2(lines[1].endsWith(",,21.5,\"<Exception, code \"\"4\"\">\","), lines[1].constData());
        QVERIFY2(lines[2].endsWith(",20.5,,,<" + kNoReply.toUtf8() + ">"), lines[2].constData());
        csv.seek(0);
        const auto back = TrendSeries::readCsv(csv);
        QVERIFY(back && back->size() == 2);
        QCOMPARE(back->at(0).ch[0].why, QStringLiteral("<Exception, code \"4\">"));
        QCOMPARE(back->at(0).ch[1], TrendReading::of(21.5));
        QCOMPARE(back->at(1).ch[1].why, QStringLiteral("<%1>").arg(kNoReply));

        QByteArray old("time,ch1,ch2\n2024-11-03T04:00:00.000+00:00,20.5,\n");
        QBuffer in(&old);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const auto read = TrendSeries::readCsv(in);
        QVERIFY(read && read->size() == 1);
        QCOMPARE(read->at(0).ch[0], TrendReading::of(20.5));
        QVERIFY(!read->at(0).ch[1].has);
    }

    // The file as the system's spreadsheet programs open it: on Windows a
    // UTF-8 byte order mark and CR LF (Excel reads the Chinese reasons
    // right), elsewhere plain UTF-8 and LF; read back either way.
    void csvAsTheSystemOpensIt()
    {
        TrendSeries series;
        series.append(sample(1730606400000, std::nullopt, 21.5));
        series.append(sample(1730606401000, 20.5, 20.0));
        QBuffer csv;
        QVERIFY(csv.open(QIODevice::ReadWrite));
        QVERIFY(series.writeCsv(csv, [](const QString &) { return QStringLiteral("无应答"); }));
        const QByteArray bytes = csv.data();
#ifdef Q_OS_WIN
        const QByteArray start = "\xEF\xBB\xBFtime,ch1,ch2,ch1_reason,ch2_reason\r\n";
        QCOMPARE(bytes.count("\r\n"), 3);
#else
        const QByteArray start = "time,ch1,ch2,ch1_reason,ch2_reason\n";
        QVERIFY(!bytes.contains('\r'));
#endif
        QVERIFY2(bytes.startsWith(start), bytes.left(40).toHex(' ').constData());
        QCOMPARE(bytes.count('\n'), 3);
        QVERIFY(bytes.contains(QStringLiteral(",21.5,无应答,").toUtf8()));
        for (const QByteArray &other : {asLf(bytes), QByteArray("\xEF\xBB\xBF") + asLf(bytes).replace("\n", "\r\n")}) {
            QByteArray copy = other;
            QBuffer in(&copy);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const auto back = TrendSeries::readCsv(in);
            QVERIFY(back && back->size() == 2);
            QCOMPARE(back->at(0).ch[0].why, QStringLiteral("无应答"));
        }
    }

    void csvRejectsOthers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("other header") << QByteArray("when,ch1,ch2\n");
        QTest::newRow("comma decimal") << QByteArray("time,ch1,ch2\n2024-11-03T04:00:00.000+00:00,20,5,1.0\n");
        QTest::newRow("bad time") << QByteArray("time,ch1,ch2\nyesterday,20.5,1.0\n");
        QTest::newRow("bad value") << QByteArray("time,ch1,ch2\n2024-11-03T04:00:00.000+00:00,x,1.0\n");
        QTest::newRow("cut short") << QByteArray("time,ch1,ch2\n2024-11-03T04:00:00.000+00:00,20.5");
        const QByteArray withReasons("time,ch1,ch2,ch1_reason,ch2_reason\n");
        QTest::newRow("a reason beside a value") << withReasons + "2024-11-03T04:00:00.000+00:00,20.5,,x,y\n";
        QTest::newRow("a quote left open") << withReasons + "2024-11-03T04:00:00.000+00:00,,,\"x,y\n";
        QTest::newRow("reasons missing") << withReasons + "2024-11-03T04:00:00.000+00:00,20.5,1.0\n";
    }
    void csvRejectsOthers()
    {
        QFETCH(QByteArray, text);
        QBuffer in(&text);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(TrendSeries::readCsv(in), std::nullopt);
    }

    // Sequences against what is drawn: where CH1's line joins (one column a
    // second over [0, t1]), the gaps ("from-to@channel", * for both alike:
    // every stretch where the line does not run, to the next value), the axis;
    // and on the chart itself, no pixel of a channel's colour where none of
    // its segments lies.
    void whatIsDrawn_data()
    {
        QTest::addColumn<QString>("samples");
        QTest::addColumn<qint64>("t1");
        QTest::addColumn<int>("maxTicks");
        QTest::addColumn<QString>("joins");
        QTest::addColumn<QString>("gaps");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("step");
        QTest::newRow("a stretch without samples")
            << "v@1000=20.0 v@2000=20.5 v@3000=21.0 v@16000=21.5 v@17000=21.0" << qint64(18000) << 8 << "1-2 2-3 16-17"
            << "4-15@*" << 19.5 << 22.0 << 0.5;
        QTest::newRow("a fault, on a flat line")
            << "v@1000=20.0 v@2000=20.0 g@3000 g@4000 v@5000=20.0 v@6000=20.0" << qint64(7000) << 8 << "1-2 5-6"
            << "3-4@1 3-4@2" << 19.4 << 20.6 << 0.2;
        QTest::newRow("gaps at both edges")
            << "g@0 g@1000 v@2000=30.0 v@3000=31.0 v@4000=30.5 g@5000 g@6000" << qint64(6000) << 8 << "2-3 3-4"
            << "0-1@1 0-1@2 5-5@1 5-5@2" << 29.5 << 31.5 << 0.5;
        QTest::newRow("a step smaller than 0.1")
            << "v@1000=20.02 v@2000=20.05 v@3000=20.02" << qint64(4000) << 30 << "1-2 2-3" << "" << 19.5 << 20.6 << 0.1;
        QTest::newRow("a fault, then nothing read") << "v@1000=20.0 g@2000 v@14000=20.0 v@15000=20.1" << qint64(16000)
                                                    << 8 << "14-15" << "2-13@1 2-13@2" << 19.4 << 20.6 << 0.2;
        QTest::newRow("the port lost, then nothing read")
            << "v@1000=20.0 v@2000=20.0 p@3000 v@12000=20.0 v@13000=20.0" << qint64(14000) << 8 << "1-2 12-13"
            << "3-11@*" << 19.4 << 20.6 << 0.2;
    }
    void whatIsDrawn()
    {
        QFETCH(QString, samples);
        QFETCH(qint64, t1);
        QFETCH(int, maxTicks);
        QFETCH(QString, joins);
        QFETCH(QString, gaps);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, step);
        TrendSeries series;
        for (const TrendSample &s : parseSamples(samples))
            series.append(s);
        const QVector<TrendColumn> columns = series.decimate(0, t1, int(t1 / 1000));
        QStringList marked;
        for (const TrendGap &g : series.gaps(0, t1, int(t1 / 1000))) {
            const QString who = g.channel < 0 ? QStringLiteral("*") : QString::number(g.channel + 1);
            marked << QStringLiteral("%1-%2@%3").arg(g.from).arg(g.to).arg(who);
            // No gap covers a column where its channel has a value.
            for (int k = g.from; k <= g.to; ++k)
                for (int c = 0; c < kTrendChannels; ++c)
                    QVERIFY(!(g.channel < 0 || g.channel == c) || !columns[k][c].any);
        }
        QCOMPARE(marked.join(QLatin1Char(' ')), gaps);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int c = 0; c < kTrendChannels; ++c) {
            QStringList drawn;
            for (const QLineF &l : TrendChart::segments(columns, c))
                if (l.x1() != l.x2())
                    drawn << QStringLiteral("%1-%2").arg(l.x1()).arg(l.x2());
            QCOMPARE(drawn.join(QLatin1Char(' ')), joins);
            for (const TrendColumn &col : columns)
                if (col[c].any) {
                    lo = std::min(lo, col[c].min);
                    hi = std::max(hi, col[c].max);
                }
        }
        const TrendScale axis = TrendSeries::axis(lo, hi, maxTicks);
        QCOMPARE(axis.low, low);
        QCOMPARE(axis.high, high);
        QCOMPARE(axis.step, step);
        // Room on both sides, whole tenths, within the budget.
        QVERIFY(axis.low < lo && axis.high > hi);
        QVERIFY(std::abs(axis.step / 0.1 - std::round(axis.step / 0.1)) < 1e-9 && axis.step >= 0.1 - 1e-12);
        QVERIFY(std::round((axis.high - axis.low) / axis.step) + 1 <= maxTicks);

        // Painted: a channel's colour only on or beside its segments.
        TrendChart chart(series);
        chart.setWindow(0);
        const QImage image = chart.grab().toImage();
        const QRect plot = chart.plotRect();
        const auto [v0, v1] = chart.visibleSpan();
        const QVector<TrendColumn> shown = series.decimate(v0, v1, plot.width());
        for (int c = 0; c < kTrendChannels; ++c) {
            std::vector<bool> covered(std::size_t(plot.width()), false);
            for (const QLineF &l : TrendChart::segments(shown, c))
                for (int k = std::max(0, int(l.x1()) - 1); k <= std::min(plot.width() - 1, int(l.x2()) + 2); ++k)
                    covered[std::size_t(k)] = true;
            int uncovered = 0;
            for (int k = 0; k < plot.width(); ++k) {
                if (covered[std::size_t(k)])
                    continue;
                ++uncovered;
                for (int y = plot.top() + 1; y < plot.bottom(); ++y)
                    QVERIFY2(!inkOf(image.pixel(plot.left() + k, y), c),
                             qPrintable(
                                 QStringLiteral("channel %1 inked at column %2, row %3").arg(c + 1).arg(k).arg(y)));
            }
            QVERIFY(uncovered > 0);
        }
    }

    // The readout at an instant (a tenth of a second counts as at a
    // sample): the sample, the line between two, or the gap's reason.
    void readoutSaysWhatIsThere_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("want"); // ms|at or between|CH1|CH2; "-": nothing read
        const QString lost = QStringLiteral("串口已断开");
        QTest::newRow("at a sample") << qint64(2050) << "2000|at|20.5|21.5";
        QTest::newRow("on the line between two") << qint64(1400) << "1000|between|20.0|21.0";
        QTest::newRow("at a fault") << qint64(3050) << "3000|at|" + kFailed + "|22.0";
        QTest::newRow("after a fault") << qint64(3400) << "3000|between|" + kFailed + "|22.0";
        QTest::newRow("in a gap the port's loss began") << qint64(10000) << "10000|between|" + lost + "|" + lost;
        QTest::newRow("in a stretch without samples") << qint64(30000) << "30000|between|-|-";
        QTest::newRow("before the first") << qint64(0) << "0|between|-|-";
    }
    void readoutSaysWhatIsThere()
    {
        QFETCH(qint64, at);
        QFETCH(QString, want);
        TrendSeries series;
        series.append(sample(1000, 20.0, 21.0));
        series.append(sample(2000, 20.5, 21.5));
        series.append(sample(3000, std::nullopt, 22.0));
        series.append(sample(4000, 20.5, 22.5));
        TrendSample lost;
        lost.msecsSinceEpoch = 5000;
        lost.ch[0] = lost.ch[1] = TrendReading::none(QStringLiteral("串口已断开"));
        series.append(lost);
        series.append(sample(20000, 21.0, 22.0));
        series.append(sample(40000, 21.0, 22.0));
        const std::optional<TrendReadout> got = series.readoutAt(at, 100);
        QVERIFY(got);
        QCOMPARE(readoutString(*got), want);
        QCOMPARE(TrendSeries().readoutAt(at, 100), std::nullopt);
    }

    // The chart's one readout follows the pointer's column over the span
    // shown now: a still pointer over a sliding chart reads what slides
    // under it, a gap's reason inside the gap.
    void readoutFollowsTheSlidingChart()
    {
        TrendSeries series;
        TrendChart chart(series);
        chart.setWindow(60);
        for (int s = 0; s <= 30; ++s)
            chart.append(sample(s * 1000, 20.0 + s / 10.0, 25.0));
        TrendSample lost;
        lost.msecsSinceEpoch = 31000;
        lost.ch[0] = lost.ch[1] = TrendReading::none(QStringLiteral("串口已断开"));
        chart.append(lost);
        for (int s = 45; s <= 60; ++s)
            chart.append(sample(s * 1000, 30.0, 25.0));
        chart.grab();
        const QRect plot = chart.plotRect();
        const auto xOf = [&](qint64 t) {
            const auto [t0, t1] = chart.visibleSpan();
            return plot.left() + int((t - t0) * plot.width() / (t1 - t0));
        };
        const auto clock = [](qint64 t) {
            return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("HH:mm:ss"));
        };

        chart.hoverAt(xOf(20000));
        QCOMPARE(chart.readoutText(), clock(20000) + QStringLiteral("\nCH1: 22.0 °C\nCH2: 25.0 °C"));
        // In the gap the pointer's own time, half way through a second.
        chart.hoverAt(xOf(38300));
        QCOMPARE(chart.readoutText(), clock(38000) + QStringLiteral("\nCH1: 串口已断开\nCH2: 串口已断开"));

        // Eight more seconds: the same pixel now lies over 46.3 s, between
        // two samples on the line: the nearer one's.
        for (int s = 61; s <= 68; ++s)
            chart.append(sample(s * 1000, 30.0, 25.0));
        QCOMPARE(chart.readoutText(), clock(46000) + QStringLiteral("\nCH1: 30.0 °C\nCH2: 25.0 °C"));
        // Paused, it stays with the span shown.
        chart.setPaused(true);
        for (int s = 69; s <= 80; ++s)
            chart.append(sample(s * 1000, 31.0, 25.0));
        QCOMPARE(chart.readoutText(), clock(46000) + QStringLiteral("\nCH1: 30.0 °C\nCH2: 25.0 °C"));
        chart.hoverAt(-1);
        QCOMPARE(chart.readoutText(), QString());
    }

    // The time labels: whole, inside the plot's width (the last one not cut
    // at the edge, the first not in the value labels' corner), apart.
    void timeLabelsFit_data()
    {
        QTest::addColumn<qint64>("t1");
        QTest::addColumn<qint64>("span");
        QTest::addColumn<int>("width");
        const qint64 onTick = 1730606400000 + 10 * 1000; // a whole ten seconds
        QTest::newRow("a minute ending on a tick") << onTick << qint64(60000) << 690;
        QTest::newRow("a minute, narrow") << onTick + 3210 << qint64(60000) << 200;
        QTest::newRow("a quarter hour") << onTick + 777 << qint64(900000) << 690;
        QTest::newRow("an hour ending on the hour") << qint64(1730606400000) << qint64(3600000) << 690;
        QTest::newRow("a day") << onTick << qint64(86400000) << 690;
        QTest::newRow("starting on a tick") << onTick + 60000 << qint64(60000) << 500;
    }
    void timeLabelsFit()
    {
        QFETCH(qint64, t1);
        QFETCH(qint64, span);
        QFETCH(int, width);
        QWidget w;
        const QFontMetrics fm = w.fontMetrics();
        const QRect plot(70, 40, width, 300);
        const QVector<TrendChart::Label> labels = TrendChart::timeLabels(t1 - span, t1, plot, fm);
        // A narrow plot may hold one label only; a wide one several.
        QVERIFY(!labels.isEmpty());
        if (width >= 500)
            QVERIFY(labels.size() >= 3);
        for (int i = 0; i < labels.size(); ++i) {
            const TrendChart::Label &l = labels[i];
            QVERIFY2(l.rect.left() >= plot.left() && l.rect.right() <= plot.right(), qPrintable(l.text));
            QVERIFY2(l.rect.width() >= fm.horizontalAdvance(l.text), qPrintable(l.text));
            QVERIFY(l.rect.top() > plot.bottom());
            QVERIFY(l.tick >= plot.left() && l.tick <= plot.right() + 1);
            if (i > 0)
                QVERIFY2(l.rect.left() > labels[i - 1].rect.right() + 8, qPrintable(l.text));
        }
    }

    // Empty, one sample, nones only, a day with gaps: drawn, hovered, saved.
    void chartDrawsAndSaves_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("gapShare");
        QTest::addColumn<QString>("hoverHas");
        QTest::newRow("empty") << 0 << 0.0 << QString();
        // Nothing was read before the first sample.
        QTest::newRow("one sample, pointed before it") << 1 << 0.0 << QStringLiteral("无读数");
        QTest::newRow("gaps only") << 50 << 1.0 << kFailed;
        QTest::newRow("many with gaps") << 50000 << 0.05 << QStringLiteral("CH2: ");
    }
    void chartDrawsAndSaves()
    {
        QFETCH(int, count);
        QFETCH(double, gapShare);
        QFETCH(QString, hoverHas);
        TrendSeries series;
        TrendChart chart(series);
        chart.setWindow(0);
        for (const TrendSample &s : randomSamples(11, count, gapShare))
            chart.append(s);
        QCOMPARE(chart.size(), QSize(760, 420));
        QVERIFY(!chart.grab().isNull());

        const QPointF middle(chart.width() / 2.0, chart.height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, middle, chart.mapToGlobal(middle), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &move);
        const QString text = chart.readoutText();
        if (hoverHas.isEmpty())
            QVERIFY2(text.isEmpty(), qPrintable(text));
        else
            QVERIFY2(text.contains(hoverHas), qPrintable(text));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trend.png"));
        QVERIFY(chart.saveImage(path));
        QImage image;
        QVERIFY(image.load(path, "PNG"));
        QCOMPARE(image.size(), chart.size());
        // With a caption, its lines under the chart.
        QVERIFY(chart.saveImage(path, {QStringLiteral("2024-11-03"), QStringLiteral("CH1: 20.0 °C")}));
        QVERIFY(image.load(path, "PNG"));
        QCOMPARE(image.width(), chart.width());
        QVERIFY(image.height() >= chart.height() + 2 * chart.fontMetrics().height());
        QVERIFY(!chart.saveImage(dir.filePath(QStringLiteral("no such folder/trend.png"))));
    }

    // The window ends at the newest sample; paused, it stays put while the
    // series takes more; resumed, it jumps to the newest again.
    void pauseHoldsTheWindow()
    {
        TrendSeries series;
        TrendChart chart(series);
        for (int s = 0; s < 600; ++s)
            chart.append(sample(s * 1000, 20, 21));
        using Span = std::pair<qint64, qint64>;
        chart.setWindow(60);
        QCOMPARE(chart.visibleSpan(), (Span{539000, 599000}));
        chart.setWindow(0);
        QCOMPARE(chart.visibleSpan(), (Span{0, 599000}));

        chart.setWindow(300);
        chart.setPaused(true);
        for (int s = 600; s < 700; ++s)
            chart.append(sample(s * 1000, 20, 21));
        QCOMPARE(series.size(), 700);
        QCOMPARE(chart.visibleSpan(), (Span{299000, 599000}));
        chart.setWindow(60);
        QCOMPARE(chart.visibleSpan(), (Span{539000, 599000}));
        chart.setPaused(false);
        QCOMPARE(chart.visibleSpan(), (Span{639000, 699000}));

        chart.clear();
        QVERIFY(series.isEmpty());
    }
};

QTEST_MAIN(TestTrendChart)
#include "test_trendchart.moc"
