#include "frmSplash.h"

#include "ui_frmSplash.h"
#include "UiHelpers.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

bool SplashEnabled = false;
qint32 frmSplash::SplashTicks = 0;
const QString frmSplash::kUrl = QStringLiteral("https://www.halvoren.com");

frmSplash::frmSplash(MainFactory makeMain, QWidget *parent)
    : QWidget(parent), ui(new Ui::frmSplash), m_makeMain(std::move(makeMain))
{
    Q_INIT_RESOURCE(app);
    ui->setupUi(this);
    // Borderless and kept out of the taskbar.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    // On the screen the pointer is on, where the system opens new windows;
    // shrunk where the screen is smaller than the splash.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize design = size();
    m_scale = screen ? UiHelpers::fitScale(design, screen->availableGeometry()) : 1.0;
    setFixedSize((QSizeF(design) * m_scale).toSize());
    if (m_scale < 1.0) {
        for (QWidget *w : {static_cast<QWidget *>(ui->Frame1), static_cast<QWidget *>(ui->Label1),
                           static_cast<QWidget *>(ui->labURL)}) {
            const QRect g = w->geometry();
            w->move(qRound(g.x() * m_scale), qRound(g.y() * m_scale));
            if (w == ui->Frame1)
                w->resize(qRound(g.width() * m_scale), g.height());
        }
    }
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
    m_picture.load(QStringLiteral(":/app/splash.jpg"));

    for (QLabel *label : {ui->Label1, ui->labURL})
        label->setFont(UiHelpers::simSun(9));
    ui->labURL->setText(kUrl);
    // The link keeps its right edge and fits its width to the text.
    const int right = ui->labURL->geometry().right();
    ui->labURL->adjustSize();
    ui->labURL->move(right - ui->labURL->width() + 1, ui->labURL->y());

    ui->Frame1->installEventFilter(this);
    ui->Label1->installEventFilter(this);
    ui->labURL->installEventFilter(this);

    retranslate();

    Timer1.setInterval(kTickMs);
    Timer1.setEnabled(false);
    connect(&Timer1, &cTimer::Timer, this, &frmSplash::Timer1_Timer);
}

frmSplash::~frmSplash()
{
    delete ui;
}

void frmSplash::retranslate()
{
    ui->retranslateUi(this);
    ui->Label1->setText(tr("VK83 温度变送模块调试软件 Halvoren") + QLatin1Char(' ') + QStringLiteral("V1.1"));
}

void frmSplash::Form_Activate()
{
    // Only a change restarts the count of the interval.
    if (Timer1.isEnabled() != SplashEnabled)
        Timer1.setEnabled(SplashEnabled);
}

void frmSplash::Timer1_Timer()
{
    ++SplashTicks;
    if (SplashTicks == kShowMainTick) {
        SplashEnabled = false;
        if (m_makeMain) {
            m_main = m_makeMain();
            m_main->show();
            m_main->raise();
            m_main->activateWindow();
        }
        return;
    }
    if (SplashTicks == kCloseTick) {
        Timer1.setEnabled(false);
        SplashTicks = 0;
        close();
    }
}

void frmSplash::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    if (m_scale < 1.0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRectF(QPointF(), QSizeF(m_picture.size()) * m_scale), m_picture, QRectF(m_picture.rect()));
    } else {
        painter.drawPixmap(0, 0, m_picture);
    }
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    // Only presses on the picture itself get here; the strip keeps its own.
    if (event->button() == Qt::LeftButton) {
        Timer1.setEnabled(false);
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first showing counts as activation even where the window manager
    // gives a splash window no focus.
    if (!m_shownOnce) {
        m_shownOnce = true;
        Form_Activate();
    }
}

void frmSplash::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Over the link it turns blue; anywhere else on the strip, black.
        setLinkColour(watched == ui->labURL ? QColor(0, 0, 255) : QColor(0, 0, 0));
        return watched == ui->labURL;
    case QEvent::MouseButtonPress:
        // A press on the strip or its labels activates the splash (which,
        // once the main window is up, stops the timer) and never closes it.
        if (!isActiveWindow())
            activateWindow();
        Form_Activate();
        return true;
    case QEvent::MouseButtonRelease:
        if (watched == ui->labURL && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
            ui->labURL->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            QDesktopServices::openUrl(QUrl(ui->labURL->text()));
        return true;
    default: return QWidget::eventFilter(watched, event);
    }
}

void frmSplash::setLinkColour(const QColor &colour)
{
    QPalette palette = ui->labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    ui->labURL->setPalette(palette);
}
