// The splash window tick by tick on virtual time: when it brings up the main
// window and closes, and what clicks on its picture, strip and link do.
#include "FakeSerialLib.h"
#include "TestEnv.h"
#include "VirtualTime.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "ui_frmSplash.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include "UiHelpers.h"

#include <QtTest>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestFrmSplash : public QObject {
    Q_OBJECT

    FakeSerialLib lib;
    VirtualTime vt;
    frmSplash *s = nullptr;
    int mainsMade = 0;
    QList<QString> boxes;
    UrlCatcher urls;

    // Shows a splash on virtual time, as main() does.
    void start()
    {
        SplashEnabled = true;
        frmSplash::SplashTicks = 0;
        mainsMade = 0;
        s = new frmSplash([this]() -> QWidget * {
            ++mainsMade;
            auto *w = new frmMain(lib);
            w->setMessageHandler([this](const QString &t, const QString &, QMessageBox::Icon) { boxes << t; });
            return w;
        });
        vt.attach(s->Timer1);
        s->show();
    }
    void ticks(int n) { vt.advance(quint32(n) * frmSplash::kTickMs); }
    void clickAt(QWidget *target, QPoint at = QPoint(2, 2)) { QTest::mouseClick(target, Qt::LeftButton, {}, at); }

private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
        lib.openable = {1};
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    void cleanup()
    {
        if (s) {
            delete s->mainWindow();
            delete s;
        }
        s = nullptr;
        urls.opened.clear();
    }

    void window()
    {
        start();
        QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(s->windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
        QCOMPARE(s->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(s->form()->Label1->text(), QStringLiteral("VK83 温度变送模块调试软件 Halvoren V1.1"));
        QCOMPARE(s->form()->Frame1->title(), QStringLiteral("版权信息"));
        QVERIFY(QUrl(s->form()->labURL->text()).isValid());
        // At its design size where the screen has room (fitsItsScreen: where not).
        const QRect available = s->screen()->availableGeometry();
        if (available.width() >= 801 && available.height() >= 712) {
            QCOMPARE(s->size(), QSize(801, 712));
            QCOMPARE(s->form()->Frame1->geometry(), QRect(0, 642, 802, 67));
            // The link keeps its right edge and fits its text.
            QCOMPARE(s->form()->labURL->geometry().right(), 346 + 144 - 1);
        }
        QCOMPARE(s->form()->labURL->width(), s->form()->labURL->sizeHint().width());
        const QImage shot = s->grab().toImage();
        QVERIFY(shot.pixelColor(400, 300) != s->palette().color(QPalette::Window));
    }

    // The splash on the screen it opens on: whole and centred there, at its
    // design size where that fits, shrunk alike in both directions where it
    // does not (test_frmsplash_small runs this on a 150 % screen of 1024
    // lines: 682 logical lines for its 712).
    void fitsItsScreen()
    {
        start();
        const QRect available = s->screen()->availableGeometry();
        const QSize design(801, 712);
        QVERIFY2(available.contains(s->geometry()), qPrintable(QStringLiteral("%1 x %2 at (%3, %4) in %5 x %6")
                                                                   .arg(s->width())
                                                                   .arg(s->height())
                                                                   .arg(s->x())
                                                                   .arg(s->y())
                                                                   .arg(available.width())
                                                                   .arg(available.height())));
        qInfo("FIGURE: the splash on a screen of %d x %d available: %d x %d", available.width(), available.height(),
              s->width(), s->height());
        if (design.width() <= available.width() && design.height() <= available.height()) {
            QCOMPARE(s->size(), design);
            return;
        }
        QVERIFY(s->width() <= available.width() && s->height() <= available.height());
        QVERIFY(s->width() >= available.width() - 1 || s->height() >= available.height() - 1);
        QVERIFY(qAbs(double(s->width()) / s->height() - double(design.width()) / design.height()) < 0.01);
        QVERIFY(s->form()->Frame1->geometry().bottom() < s->height());
        QCOMPARE(s->form()->Frame1->width(), s->width() + 1);
        QCOMPARE(s->geometry().center(), available.center());
        QVERIFY(s->grab().toImage().pixelColor(s->width() / 2, s->height() / 3) !=
                s->palette().color(QPalette::Window));
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("placed");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QRect>("expected");
        const QRect placed(400, 200, 485, 588);
        QTest::newRow("the first window as placed") << placed << 0 << placed;
        QTest::newRow("the second a step right and down") << placed << 1 << placed.translated(32, 32);
        QTest::newRow("the third two steps") << placed << 2 << placed.translated(64, 64);
        // 1280 x 1024: room for 7 steps down from y 200 (its bottom 787 + 7 * 32 <= 1023), the 9th
        // window on the first's place, the 10th a step from it.
        QTest::newRow("the steps start again at the edge") << placed << 8 << placed;
        QTest::newRow("and step again") << placed << 9 << placed.translated(32, 32);
        QTest::newRow("no room: on the first") << QRect(0, 0, 1280, 1024) << 3 << QRect(0, 0, 1280, 1024);
    }
    void placement()
    {
        QFETCH(QRect, placed);
        QFETCH(int, slot);
        QFETCH(QRect, expected);
        const QRect available(0, 0, 1280, 1024);
        QCOMPARE(UiHelpers::cascaded(placed, slot, available), expected);
        QVERIFY(available.contains(UiHelpers::cascaded(placed, slot, available)));
    }

    void scale_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<double>("scale");
        QTest::newRow("fits") << QSize(801, 712) << QRect(0, 0, 1280, 984) << 1.0;
        QTest::newRow("150 % of 1024 lines") << QSize(801, 712) << QRect(0, 0, 1280, 682) << 682.0 / 712;
        QTest::newRow("narrow") << QSize(801, 712) << QRect(0, 0, 640, 900) << 640.0 / 801;
    }
    void scale()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(double, scale);
        QCOMPARE(UiHelpers::fitScale(size, available), scale);
    }

    void schedule()
    {
        start();
        QVERIFY(s->Timer1.isEnabled());
        ticks(14);
        QCOMPARE(mainsMade, 0);
        QVERIFY(SplashEnabled);
        ticks(1);
        QCOMPARE(mainsMade, 1);
        QVERIFY(!SplashEnabled);
        QVERIFY(s->mainWindow()->isVisible());
        QVERIFY(qobject_cast<frmMain *>(s->mainWindow())->isLoaded());
        ticks(4);
        QVERIFY(s->isVisible());
        ticks(1);
        QVERIFY(!s->isVisible());
        QVERIFY(!s->Timer1.isEnabled());
        QCOMPARE(frmSplash::SplashTicks, 0);
        QVERIFY(s->mainWindow()->isVisible());
        ticks(50);
        QCOMPARE(mainsMade, 1);
    }

    // At 1 s: the splash goes, the main window never comes.
    void pictureClickEarly()
    {
        start();
        ticks(10);
        clickAt(s, QPoint(400, 300));
        QVERIFY(!s->isVisible());
        QVERIFY(!s->Timer1.isEnabled());
        QCOMPARE(frmSplash::SplashTicks, 10);
        ticks(100);
        QCOMPARE(mainsMade, 0);
    }

    // At 1.7 s: only the splash goes.
    void pictureClickLate()
    {
        start();
        ticks(17);
        clickAt(s, QPoint(400, 300));
        QVERIFY(!s->isVisible());
        QVERIFY(s->mainWindow()->isVisible());
        ticks(100);
        QCOMPARE(mainsMade, 1);
    }

    // Clicks on the strip or its label before 1.5 s change nothing; the link
    // opens its address and the timing goes on.
    void stripAndLinkEarly()
    {
        start();
        ticks(3);
        clickAt(s->form()->Frame1, QPoint(700, 30));
        clickAt(s->form()->Label1);
        QVERIFY(s->isVisible());
        clickAt(s->form()->labURL);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(s->form()->labURL->text())});
        QVERIFY(s->isVisible());
        ticks(12);
        QCOMPARE(mainsMade, 1);
        ticks(5);
        QVERIFY(!s->isVisible());
    }

    // After 1.5 s a click on the strip activates the splash, which stops its
    // timer: it stays until its picture is clicked.
    void stripClickLateStopsTimer()
    {
        start();
        ticks(16);
        clickAt(s->form()->Frame1, QPoint(700, 30));
        QVERIFY(!s->Timer1.isEnabled());
        ticks(50);
        QVERIFY(s->isVisible());
        clickAt(s, QPoint(100, 100));
        QVERIFY(!s->isVisible());
    }

    void linkColour()
    {
        start();
        QLabel *link = s->form()->labURL;
        const QColor initial = link->palette().color(QPalette::WindowText);
        QCOMPARE(initial, s->form()->Label1->palette().color(QPalette::WindowText));
        auto moveOver = [](QWidget *target) {
            QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)), Qt::NoButton, {},
                             {});
            QApplication::sendEvent(target, &move);
        };
        moveOver(link);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        moveOver(s->form()->Frame1);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        moveOver(link);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    }
};

QTEST_MAIN(TestFrmSplash)
#include "test_frmsplash.moc"
