// Start-up inside the process: from main() entry to the splash picture
// painted, then the main window as the splash brings it up (constructed,
// loaded with the port listing over the real serial layer, painted).
// Exec and dynamic loading happen before main() and are not in these
// figures; ./bench measures process start to window map from outside.
// The main window is made at once here instead of at the splash's 15th tick.
// Prints figures only, as one JSON document (milliseconds).

#include "QtSerialLib.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Notes the first paint of any widget of one window.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window)
            m_painted = true;
        return false;
    }

private:
    QWidget *m_window;
    bool m_painted = false;
};

// Shows the window and runs the event loop until it has painted. The
// repaint manager paints the whole window and flushes it within one round,
// so the end of the round that saw the first paint is when it is complete.
bool showPainted(QWidget *window, int limitMs = 10000)
{
    PaintWatch watch(window);
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!watch.painted() && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return watch.painted();
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A private settings folder: the load reads the remembered port from it,
    // and the user's own file stays out of the figures.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    const double appMs = ms(sinceMain);

    QtSerialLib lib;
    auto *splash = new frmSplash(frmSplash::MainFactory());
    splash->setAttribute(Qt::WA_DeleteOnClose);
    const double splashBuiltMs = ms(sinceMain);
    if (!showPainted(splash)) {
        std::fprintf(stderr, "bench_startup: the splash never painted\n");
        return 1;
    }
    const double splashShownMs = ms(sinceMain);

    QElapsedTimer phase;
    phase.start();
    auto *w = new frmMain(lib);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setMessageHandler([](const QString &, const QString &, QMessageBox::Icon) {});
    const double constructMs = ms(phase);
    phase.restart();
    w->Load(); // show() would call it; timed on its own here
    const double loadMs = ms(phase);
    phase.restart();
    if (!showPainted(w)) {
        std::fprintf(stderr, "bench_startup: the main window never painted\n");
        return 1;
    }
    const double paintMs = ms(phase);

    const QJsonObject out{
        {QStringLiteral("platform"), QGuiApplication::platformName()},
        {QStringLiteral("main_to_qapplication_ms"), appMs},
        {QStringLiteral("main_to_splash_built_ms"), splashBuiltMs},
        {QStringLiteral("main_to_splash_painted_ms"), splashShownMs},
        {QStringLiteral("mainwindow_construct_ms"), constructMs},
        {QStringLiteral("mainwindow_load_ms"), loadMs},
        {QStringLiteral("mainwindow_show_paint_ms"), paintMs},
        {QStringLiteral("mainwindow_total_ms"), constructMs + loadMs + paintMs},
    };
    std::fputs(QJsonDocument(out).toJson().constData(), stdout);
    w->close();
    splash->close();
    return 0;
}
