#include "cPortWatch.h"

#include "cTimer.h"

cPortWatch::cPortWatch(SerialLib &lib, QObject *parent) : QObject(parent), m_lib(lib) {}

void cPortWatch::InitObject(cTimer &oTimer)
{
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_timer = &oTimer;
    m_timer->setEnabled(false);
    m_timer->setInterval(kCheckMs);
    connect(m_timer, &cTimer::Timer, this, &cPortWatch::Check);
}

void cPortWatch::Start(cComm &comm, const LineSettings &line)
{
    m_comm = &comm;
    m_line = line;
    m_watching = true;
    if (m_timer)
        m_timer->setEnabled(true);
}

void cPortWatch::Stop()
{
    m_watching = false;
    if (m_timer)
        m_timer->setEnabled(false);
}

void cPortWatch::Check()
{
    if (!m_watching || m_paused || !m_comm)
        return;
    if (m_comm->PortOpen()) {
        // Someone else opened a port on the object: nothing left to restore.
        Stop();
        return;
    }
    if (!m_lib.sio_present(m_line.PortNo))
        return;
    // A device that is back but still busy (a modem manager probing it) just
    // fails this attempt; the next check tries again.
    if (m_comm->Reopen(m_line) != cComm::OpenOk)
        return;
    Stop();
    emit Restored();
}
