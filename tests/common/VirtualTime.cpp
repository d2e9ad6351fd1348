#include "VirtualTime.h"

void VirtualTime::attach(cTimer &t)
{
    t.useManualClock(clock());
    m_timers << &t;
}

void VirtualTime::advance(quint32 ms)
{
    const quint32 target = now + ms;
    for (;;) {
        cTimer *next = nullptr;
        for (const QPointer<cTimer> &t : m_timers) {
            if (!t || !t->running())
                continue;
            const qint32 until = static_cast<qint32>(t->dueAt() - now);
            const qint32 nextUntil = next ? static_cast<qint32>(next->dueAt() - now) : 0;
            if (static_cast<qint32>(t->dueAt() - target) <= 0 && (!next || until < nextUntil))
                next = t;
        }
        if (!next)
            break;
        if (static_cast<qint32>(next->dueAt() - now) > 0)
            now = next->dueAt();
        next->fire();
    }
    now = target;
}
