#pragma once
// The start-up picture: shows the main window at its 15th tick of 100 ms and
// closes itself at the 20th; a click on the picture closes it at once.

#include "cTimer.h"

#include <QWidget>
#include <functional>

namespace Ui {
class frmSplash;
}

// Set by main() before the splash is shown; the splash clears it when it
// shows the main window, after which activating the splash stops its timer.
extern bool SplashEnabled;

class frmSplash : public QWidget {
    Q_OBJECT
public:
    // Makes the main window that the splash shows at tick 15; tests give a
    // window on a fake serial library.
    using MainFactory = std::function<QWidget *()>;

    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;
    static const QString kUrl;

    explicit frmSplash(MainFactory makeMain, QWidget *parent = nullptr);
    ~frmSplash() override;

    cTimer Timer1;
    // Ticks counted so far; kept between splash windows, like a static of the
    // tick handler.
    static qint32 SplashTicks;

    // The main window once tick 15 has made it.
    QWidget *mainWindow() const { return m_main; }
    Ui::frmSplash *form() const { return ui; }

    void Form_Activate();
    void Timer1_Timer();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setLinkColour(const QColor &colour);
    void retranslate();

    Ui::frmSplash *ui;
    MainFactory m_makeMain;
    QWidget *m_main = nullptr;
    QPixmap m_picture;
    // The splash's size against its design (801 x 712): below 1 on a screen
    // too small for it.
    double m_scale = 1.0;
    bool m_shownOnce = false;
};
