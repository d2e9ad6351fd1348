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
        QCOMPARE(s->size(), QSize(801, 712));
        QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(s->windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
        QCOMPARE(s->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(s->form()->Label1->text(), QStringLiteral("VK83 温度变送模块调试软件 Halvoren V1.1"));
        QCOMPARE(s->form()->Frame1->geometry(), QRect(0, 642, 802, 67));
        QCOMPARE(s->form()->Frame1->title(), QStringLiteral("版权信息"));
        QVERIFY(QUrl(s->form()->labURL->text()).isValid());
        // The link keeps its right edge and fits its text.
        QCOMPARE(s->form()->labURL->geometry().right(), 346 + 144 - 1);
        QCOMPARE(s->form()->labURL->width(), s->form()->labURL->sizeHint().width());
        const QImage shot = s->grab().toImage();
        QVERIFY(shot.pixelColor(400, 300) != s->palette().color(QPalette::Window));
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
            QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)), Qt::NoButton, {}, {});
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
