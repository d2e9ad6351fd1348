#pragma once
#include "TickCount.h"

#include <QObject>
#include <QTimer>

// A message-loop timer with an enabled flag and an interval. Switching it on
// again, or changing its interval while on, starts the interval afresh. An
// interval of 0 never fires. Ticks reach the listeners of Timer() in the order
// they connected, so the window that connects first handles a tick first.
//
// Tests may put a timer on a manual clock: it then never starts a QTimer and
// only ticks through fire(), typically from a VirtualTime driver.
class cTimer : public QObject {
    Q_OBJECT
public:
    explicit cTimer(QObject *parent = nullptr);

    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    void setInterval(int ms);
    int interval() const { return m_interval; }

    // Manual mode: due times are taken from `now` and ticks come only from fire().
    void useManualClock(TickSource now);
    // When the next tick is due on the manual clock (valid while running()).
    quint32 dueAt() const { return m_dueAt; }
    bool running() const { return m_enabled && m_interval > 0; }

    // Delivers one tick now, if the timer is running; returns whether it did.
    bool fire();

signals:
    void Timer();

private:
    void restart();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 0;
    TickSource m_now;
    quint32 m_dueAt = 0;
};
