#include "cTimer.h"

cTimer::cTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &cTimer::fire);
}

void cTimer::setEnabled(bool on)
{
    m_enabled = on;
    restart();
}

void cTimer::setInterval(int ms)
{
    m_interval = ms < 0 ? 0 : ms;
    restart();
}

void cTimer::useManualClock(TickSource now)
{
    m_now = std::move(now);
    m_timer.stop();
    restart();
}

void cTimer::restart()
{
    if (!running()) {
        m_timer.stop();
        return;
    }
    if (m_now) {
        m_dueAt = m_now() + static_cast<quint32>(m_interval);
        return;
    }
    m_timer.start(m_interval);
}

bool cTimer::fire()
{
    if (!running())
        return false;
    if (m_now)
        m_dueAt = m_now() + static_cast<quint32>(m_interval);
    emit Timer();
    return true;
}
