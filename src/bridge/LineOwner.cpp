#include "LineOwner.h"

#include "LineTiming.h"

namespace Bridge {

namespace {

// A reconnect lost again within kQuickDropMs, kQuickDropsToBackOff times in
// a row, spaces the tries out (doubling from the interval up to kMaxFlapWaitMs).
constexpr qint64 kQuickDropMs = 1000;
constexpr int kQuickDropsToBackOff = 3;
constexpr qint64 kMaxFlapWaitMs = 60000;
// The module's turnaround and a USB adapter's latency timer (16 ms on many).
constexpr int kTurnaroundMs = 20;

} // namespace

LineOwner::LineOwner(Setup &c, const QElapsedTimer &clock, qint64 intervalMs)
    : m_c(c), m_clock(clock), m_intervalMs(intervalMs), m_flapWait(qMax<qint64>(1, 2 * intervalMs), kMaxFlapWaitMs)
{
}

int LineOwner::fittedWaitMs(int requestChars, int replyChars) const
{
    const qint64 wireUs =
        LineTiming::wireMicroseconds(requestChars + replyChars, Cli::characterBits(m_c.line), m_c.line.baud) +
        2 * qint64(Cli::frameSilenceUs(m_c.line));
    return int((wireUs + 999) / 1000) + kTurnaroundMs;
}

LinkResult LineOwner::exchange(const Ask &ask, QVector<quint16> &values)
{
    const qint64 now = m_clock.elapsed();
    m_tried = mayTry(now);
    if (!m_tried)
        return {Cli::ExitPort, m_lostWhy};
    if (m_lost) {
        // A fresh link opens the port again.
        m_c.link = m_c.makeLink(m_c.line);
        m_station = m_retries = m_waitMs = -1;
    }
    if (ask.station != m_station)
        m_c.link->setStation(m_station = ask.station);
    const int retries = ask.retries < 0 ? m_c.line.retries : ask.retries;
    if (retries != m_retries)
        m_c.link->setRetries(m_retries = retries);
    const int waitMs = ask.replyWaitMs < 0 ? m_c.line.timeoutMs : ask.replyWaitMs;
    if (waitMs != m_waitMs)
        m_c.link->setReplyWait(m_waitMs = waitMs);
    QElapsedTimer call;
    call.start();
    const LinkResult r = ask.kind == Ask::Read ? m_c.link->read(ask.address, ask.count, values)
                                               : m_c.link->write(ask.address, ask.value);
    const qint64 took = call.nsecsElapsed();
    m_busyNs += took;
    ++m_exchanges;
    if (r.ok()) {
        m_answeredNs += took;
        ++m_answered;
    }
    if (r.exit == Cli::ExitPort) {
        portFailed(r, now);
        return r;
    }
    if (m_lost) {
        m_news << QStringLiteral("watch: the port is back");
        m_lost = false;
        m_quickDrops = 0;
        ++m_reconnects;
    }
    if (r.ok() || r.exit == Cli::ExitException)
        m_everAnswered = true;
    return r;
}

void LineOwner::portFailed(const LinkResult &r, qint64 calledAtMs)
{
    const qint64 now = m_clock.elapsed();
    m_lostWhy = r.message;
    // Tried again at the next sample; the loop asks no sooner.
    m_retryAtMs = now + m_intervalMs / 2;
    if (!m_lost) {
        m_news << QStringLiteral("watch: %1; trying again every sample").arg(r.message);
        m_lost = true;
        m_quickDrops = 0;
        m_flapWait.reset();
        return;
    }
    if (r.dropped && now - calledAtMs < kQuickDropMs) {
        // Taken and dropped at once: a server with no device behind it. Try
        // less often rather than flap.
        if (++m_quickDrops == kQuickDropsToBackOff)
            m_news << QStringLiteral("watch: the port takes the connection and drops it at once (%1): trying again "
                                     "less often")
                          .arg(r.message);
        if (m_quickDrops >= kQuickDropsToBackOff)
            m_retryAtMs = now + m_flapWait.next();
    } else {
        m_quickDrops = 0;
        m_flapWait.reset();
    }
}

QStringList LineOwner::takeNews()
{
    QStringList out;
    out.swap(m_news);
    return out;
}

} // namespace Bridge
