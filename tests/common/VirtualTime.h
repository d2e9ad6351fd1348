#pragma once
// A controllable clock for the serial rules: timers put on it tick only when
// the test advances time, in the order of their due times.

#include "cTimer.h"

#include <QList>
#include <QPointer>

class VirtualTime {
public:
    quint32 now = 0;

    TickSource clock()
    {
        return [this] { return now; };
    }
    // Puts a timer on this clock.
    void attach(cTimer &t);
    // Moves time forward by ms, firing every due tick on the way (ties go to
    // the timer attached first).
    void advance(quint32 ms);
    // Advances until pred() holds or the limit passes; returns pred().
    template <typename Pred> bool advanceUntil(Pred pred, quint32 limitMs, quint32 stepMs = 1)
    {
        const quint32 end = now + limitMs;
        while (!pred() && now < end)
            advance(stepMs);
        return pred();
    }

private:
    QList<QPointer<cTimer>> m_timers;
};
