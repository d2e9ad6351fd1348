// The live window as a user keeps it open: its size stays what it was
// through ten minutes of changing figures (readings given with their own
// times, no waiting) and a language switch, its figures fit their rows in
// either language, every gap is told alike in the chart, the readout and
// the saved picture's caption, and "清除" asks before it drops readings
// that were never saved.
#include "FakeSerialLib.h"
#include "FitLabel.h"
#include "TestEnv.h"
#include "UiLanguage.h"
#include "frmMain.h"
#include "frmTrend.h"

#include <QLayout>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kEn = QLatin1String(UiLanguage::kEnglish);

// Reasons a reading can carry, the longest the window says among them.
const QStringList kReasons = {QStringLiteral("传感器故障"),
                              QStringLiteral("无应答"),
                              QStringLiteral("应答校验错误"),
                              QStringLiteral("网关: 站点无应答"),
                              QStringLiteral("网关: 无通往站点的路径"),
                              QStringLiteral("其他站号的应答")};

// A reading at ms: values anywhere in the module's range, a none now and
// then, changing with every step.
TrendSample reading(qint64 ms, QRandomGenerator &rng)
{
    TrendSample s;
    s.msecsSinceEpoch = ms;
    for (int c = 0; c < kTrendChannels; ++c) {
        if (rng.bounded(12) == 0)
            s.ch[c] = TrendReading::none(kReasons[int(rng.bounded(kReasons.size()))]);
        else
            s.ch[c] = TrendReading::of((int(rng.bounded(20000)) - 2048) / 10.0);
    }
    return s;
}

// Shown and laid out. Under Wine's own platform (its fonts, for the fit)
// a test's window gets no platform window, and is laid out all the same.
void settle(frmTrend *t)
{
    QCoreApplication::processEvents();
    t->layout()->activate();
    QCoreApplication::processEvents();
}

QPushButton *button(frmTrend *t, const QString &text)
{
    for (QPushButton *b : t->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestLiveWindow : public QObject {
    Q_OBJECT

    FakeSerialLib lib;
    std::unique_ptr<frmMain> w;
    QStringList boxes;
    QMessageBox::StandardButton answer = QMessageBox::No;

    // Readings as the cycle gives them, from one second after now on.
    void feed(frmTrend *t, int count, qint64 &at, QRandomGenerator &rng, int stepMs = 500)
    {
        for (int i = 0; i < count; ++i) {
            emit t->live().reading(reading(at, rng));
            at += stepMs;
        }
    }

private slots:
    void initTestCase() { TestEnv::prepare(); }
    void init()
    {
        TestEnv::resetSettings();
        UiLanguage::apply(QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        w = std::make_unique<frmMain>(lib);
        boxes.clear();
        w->setMessageHandler([this](const QString &t, const QString &, QMessageBox::Icon) { boxes << t; });
        w->setAnswerHandler([this](const QString &) { return answer; });
        w->Load();
    }
    void cleanup()
    {
        w.reset();
        UiLanguage::apply(QString());
    }

    // Ten minutes of readings at 0.5 s in one language, then the other:
    // the window's size never moves, and no figure is cut at that size.
    void keepsItsSize_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::newRow("Chinese, then English") << QString() << kEn;
        QTest::newRow("English, then Chinese") << kEn << QString::fromLatin1(UiLanguage::kChinese);
    }
    void keepsItsSize()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        if (!first.isEmpty()) {
            QVERIFY(UiLanguage::apply(first));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        }
        frmTrend *t = w->ShowLiveWindow();
        settle(t);
        const QSize size = t->size();
        QRandomGenerator rng(42);
        qint64 at = QDateTime::currentMSecsSinceEpoch() + 1000;
        int widest = size.width(), narrowest = size.width();
        const auto look = [&](const QString &when) {
            QCoreApplication::processEvents();
            widest = std::max(widest, t->width());
            narrowest = std::min(narrowest, t->width());
            QVERIFY2(t->size() == size, qPrintable(QStringLiteral("%1: %2x%3, was %4x%5")
                                                       .arg(when)
                                                       .arg(t->width())
                                                       .arg(t->height())
                                                       .arg(size.width())
                                                       .arg(size.height())));
            for (FitLabel *l : t->findChildren<FitLabel *>())
                QVERIFY2(!l->cut(), qPrintable(when + QStringLiteral(": cut: ") + l->text()));
        };
        for (int minute = 0; minute < 10; ++minute) {
            for (int step = 0; step < 12; ++step) {
                feed(t, 10, at, rng);
                look(QStringLiteral("minute %1").arg(minute));
            }
        }
        QVERIFY(UiLanguage::apply(then));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        look(QStringLiteral("after the switch"));
        feed(t, 120, at, rng);
        look(QStringLiteral("a minute after the switch"));
        qInfo("live window over ten minutes of readings and a switch: %d px wide at first, %d to %d px since",
              size.width(), narrowest, widest);
    }

    // Each gap is told alike: its band's words, the readout anywhere in
    // it, and its line in the picture's caption; the port's loss and a
    // stretch when nothing was read as much as a failed sensor.
    void gapsToldAlike()
    {
        frmTrend *t = w->ShowLiveWindow();
        settle(t);
        t->live().stop();
        t->series().clear();
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() + 1000;
        const auto value = [](qint64 ms, double v, double v2) {
            TrendSample s;
            s.msecsSinceEpoch = ms;
            s.ch[0] = TrendReading::of(v);
            s.ch[1] = TrendReading::of(v2);
            return s;
        };
        for (int i = 0; i < 20; ++i)
            emit t->live().reading(value(t0 + i * 1000, 20.0, 21.0));
        TrendSample lost;
        lost.msecsSinceEpoch = t0 + 20000;
        lost.ch[0] = lost.ch[1] = TrendReading::none(QStringLiteral("串口已断开"));
        emit t->live().reading(lost);
        // Back 100 s later; then 100 s when nothing was read; then CH2's sensor fails.
        for (int i = 0; i < 20; ++i)
            emit t->live().reading(value(t0 + 120000 + i * 1000, 20.5, 21.5));
        for (int i = 0; i < 20; ++i)
            emit t->live().reading(value(t0 + 240000 + i * 1000, 20.5, 21.5));
        for (int i = 0; i < 30; ++i) {
            TrendSample s = value(t0 + 260000 + i * 1000, 20.5, 0);
            s.ch[1] = TrendReading::none(QStringLiteral("传感器故障"));
            emit t->live().reading(s);
        }
        t->chart()->grab();
        const QVector<TrendGap> gaps = t->chart()->gaps();
        QStringList told;
        for (const TrendGap &g : gaps)
            told << TrendChart::gapText(g);
        QCOMPARE(told, (QStringList{QStringLiteral("串口已断开"), QStringLiteral("无读数"),
                                    QStringLiteral("CH2: 传感器故障")}));

        const QStringList caption = t->ImageCaption();
        const QRect plot = t->chart()->plotRect();
        for (const TrendGap &g : gaps) {
            const QString reason = TrendChart::gapText(g).section(QStringLiteral(": "), -1);
            QVERIFY2(caption.mid(1 + kTrendChannels).filter(TrendChart::gapText(g)).size() == 1,
                     qPrintable(caption.join(QLatin1Char('\n'))));
            t->chart()->hoverAt(plot.left() + (g.from + g.to) / 2);
            const QString readout = t->chart()->readoutText();
            for (int c = 0; c < kTrendChannels; ++c)
                if (g.channel < 0 || g.channel == c)
                    QVERIFY2(readout.contains(QStringLiteral("CH%1: %2").arg(c + 1).arg(reason)), qPrintable(readout));
        }
        t->chart()->hoverAt(-1);

        // In English, the same words in English everywhere.
        QVERIFY(UiLanguage::apply(kEn));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        const QStringList gapLines = t->ImageCaption().mid(1 + kTrendChannels);
        QVERIFY2(gapLines.filter(QRegularExpression(QStringLiteral("^Gap .*: Port lost$"))).size() == 1,
                 qPrintable(gapLines.join(QLatin1Char('\n'))));
        QVERIFY2(gapLines.filter(QRegularExpression(QStringLiteral("^Gap .*: CH2: Sensor fault$"))).size() == 1,
                 qPrintable(gapLines.join(QLatin1Char('\n'))));
    }

    // "清除" asks while readings have not been saved as CSV, and drops
    // nothing on "No"; after a save it clears at once.
    void clearAsksFirst()
    {
        frmTrend *t = w->ShowLiveWindow();
        t->live().stop();
        t->series().clear();
        QRandomGenerator rng(7);
        qint64 at = QDateTime::currentMSecsSinceEpoch() + 1000;
        feed(t, 5, at, rng);
        QPushButton *clear = button(t, QStringLiteral("清除"));
        QVERIFY(clear);

        answer = QMessageBox::No;
        boxes.clear();
        clear->click();
        QCOMPARE(boxes, QStringList{QStringLiteral("有 5 个读数尚未保存，清除后无法找回。仍要清除吗?")});
        QCOMPARE(t->series().size(), 5);

        QTemporaryDir dir;
        QVERIFY(t->SaveCsv(dir.filePath(QStringLiteral("live.csv"))));
        QCOMPARE(t->UnsavedCount(), 0);
        feed(t, 2, at, rng);
        QCOMPARE(t->UnsavedCount(), 2);
        answer = QMessageBox::Yes;
        boxes.clear();
        clear->click();
        QCOMPARE(boxes, QStringList{QStringLiteral("有 2 个读数尚未保存，清除后无法找回。仍要清除吗?")});
        QVERIFY(t->series().isEmpty());

        feed(t, 3, at, rng);
        QVERIFY(t->SaveCsv(dir.filePath(QStringLiteral("live2.csv"))));
        boxes.clear();
        clear->click();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('|'))));
        QVERIFY(t->series().isEmpty());
    }
};

QTEST_MAIN(TestLiveWindow)
#include "test_livewindow.moc"
