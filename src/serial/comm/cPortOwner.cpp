#include "cPortOwner.h"

#include "cComm.h"
#include "cTimer.h"


Rtu::Request cPortOwner::Exchange::request() const
{
    // Every request the window makes starts with station, function, address
    // and one word (a read's count, a write's value or a multiple write's count).
    Rtu::Request r;
    if (frame.size() < 6)
        return r;
    const auto byte = [&](int i) { return static_cast<quint8>(frame[i]); };
    r.station = byte(0);
    r.function = byte(1);
    r.address = static_cast<quint16>(byte(2) << 8 | byte(3));
    r.word = static_cast<quint16>(byte(4) << 8 | byte(5));
    return r;
}

cPortOwner::cPortOwner(cComm &comm, cTimer &wait, QObject *parent) : QObject(parent), m_comm(comm), m_wait(&wait)
{
    m_wait->setEnabled(false);
    connect(m_wait, &cTimer::Timer, this, &cPortOwner::OnWaitOver);
    connect(&m_comm, &cComm::OnComm, this, &cPortOwner::OnFrameEnd);
    connect(&m_comm, &cComm::OnLost, this, &cPortOwner::OnLost);
}

cPortOwner::~cPortOwner()
{
    if (m_wait) {
        m_wait->setEnabled(false);
        disconnect(m_wait, nullptr, this, nullptr);
    }
}

bool cPortOwner::pending(Asker who) const
{
    if (holds(who))
        return true;
    for (const Exchange &x : m_queue)
        if (x.asker == who)
            return true;
    return false;
}

Rtu::Judgement cPortOwner::judge(const QByteArray &reply) const
{
    if (!m_busy)
        return {};
    return Rtu::judge(m_current.request(), reply);
}

bool cPortOwner::answers(const Rtu::Judgement &j)
{
    switch (j.verdict) {
    case Rtu::Verdict::Silent:
    case Rtu::Verdict::Short:
    case Rtu::Verdict::BadCrc:
    case Rtu::Verdict::OtherStation:
    case Rtu::Verdict::Invalid: return false;
    default: return true;
    }
}

void cPortOwner::Submit(Exchange x)
{
    m_queue.push_back(std::move(x));
    if (!m_busy && !m_advancing)
        Next();
}

void cPortOwner::Finish(Asker who)
{
    if (!holds(who))
        return;
    StopWait();
    m_busy = false;
    if (!m_advancing)
        Next();
}

void cPortOwner::Keep(Asker who)
{
    // No reply is settling any more: the wait is not given again for it.
    if (holds(who))
        m_frameEnded = false;
}

void cPortOwner::Drop(Asker who)
{
    for (auto it = m_queue.begin(); it != m_queue.end();)
        it = it->asker == who ? m_queue.erase(it) : it + 1;
    if (holds(who))
        Finish(who);
}

void cPortOwner::Next()
{
    m_advancing = true;
    while (!m_busy && !m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        m_frameEnded = false;
        m_extended = false;
        if (m_current.asker == Asker::Scanner) {
            if (m_current.start)
                m_current.start();
            continue; // held until the scanner finishes
        }
        const auto notSent = m_current.notSent;
        if (!m_comm.PortOpen()) {
            m_busy = false;
            if (notSent)
                notSent(QStringLiteral("port not open"));
            continue;
        }
        // Whatever was gathered before this request is no part of its reply.
        m_comm.DiscardData();
        QString why;
        if (!m_comm.SendData(m_current.frame, &why)) {
            m_busy = false;
            if (notSent)
                notSent(why);
            continue;
        }
        StartWait(m_current.waitMs + m_comm.RoundTripMs());
        const auto sent = m_current.sent;
        const QByteArray frame = m_current.frame;
        if (sent)
            sent(frame);
    }
    m_advancing = false;
}

void cPortOwner::OnFrameEnd()
{
    if (!m_busy) {
        emit FrameUnasked();
        return;
    }
    // The scanner reads the line itself.
    if (m_current.asker == Asker::Scanner)
        return;
    m_frameEnded = true;
    const auto frameEnded = m_current.frameEnded;
    if (frameEnded)
        frameEnded();
}

void cPortOwner::OnWaitOver()
{
    StopWait();
    if (!m_busy || m_current.asker == Asker::Scanner)
        return;
    if (m_current.settles && m_frameEnded && !m_extended) {
        m_extended = true;
        StartWait(m_current.waitMs + m_comm.RoundTripMs());
        return;
    }
    m_busy = false;
    const auto waitOver = m_current.waitOver;
    m_advancing = true;
    if (waitOver)
        waitOver();
    m_advancing = false;
    Next();
}

void cPortOwner::OnLost()
{
    // The exchange in progress can get no reply; those waiting find the port
    // closed on their turn.
    if (!m_busy || m_current.asker == Asker::Scanner)
        return;
    StopWait();
    m_busy = false;
    Next();
}

void cPortOwner::StartWait(int ms)
{
    if (!m_wait)
        return;
    m_wait->setEnabled(false);
    m_wait->setInterval(ms);
    m_wait->setEnabled(true);
}

void cPortOwner::StopWait()
{
    if (m_wait)
        m_wait->setEnabled(false);
}
