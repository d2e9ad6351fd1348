#pragma once
// The growing wait between tries of something that keeps failing (a port
// that flaps, a silent module, a broker away): the first wait, doubled at
// each failure after it up to a ceiling, back to the first once it works.
// Header only, no clock: the caller says when; the window's port watch,
// vk83ctl's watch and its MQTT client share it.

#include <QtGlobal>

class GrowingWait {
public:
    constexpr GrowingWait(qint64 firstMs, qint64 maxMs) : m_firstMs(firstMs), m_maxMs(maxMs) {}

    // The wait after one more failure: the first, then twice the last.
    qint64 next()
    {
        m_lastMs = m_lastMs == 0 ? qMin(m_firstMs, m_maxMs) : qMin(m_maxMs, m_lastMs * 2);
        return m_lastMs;
    }
    // The wait after `failures` in a row without calling next for each
    // (0 for none): the first, doubled failures - 1 times, at most the ceiling.
    qint64 after(int failures) const
    {
        if (failures <= 0)
            return 0;
        qint64 ms = qMin(m_firstMs, m_maxMs);
        for (int i = 1; i < failures && ms < m_maxMs; ++i)
            ms = qMin(m_maxMs, ms * 2);
        return ms;
    }
    void reset() { m_lastMs = 0; }

    qint64 last() const { return m_lastMs; }
    qint64 maxMs() const { return m_maxMs; }

private:
    qint64 m_firstMs;
    qint64 m_maxMs;
    qint64 m_lastMs = 0; // 0 until the first failure
};
