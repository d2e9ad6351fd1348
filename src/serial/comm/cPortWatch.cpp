#include "cPortWatch.h"

#include "GrowingWait.h"
#include "cTimer.h"

cPortWatch::cPortWatch(SerialLib &lib, TickSource clock, QObject *parent)
    : QObject(parent), m_lib(lib), m_clock(std::move(clock))
{
}

int cPortWatch::CheckMs() const
{
    if (m_quickLosses < kQuickLossesToBackOff)
        return kCheckMs;
    return int(GrowingWait(2 * kCheckMs, kMaxCheckMs).after(m_quickLosses - kQuickLossesToBackOff + 1));
}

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
    // Only a network port flaps so: a server that takes connections with
    // nothing behind it.
    const bool quickLoss = m_restored && line.PortNo == m_line.PortNo && m_lib.sio_network(line.PortNo) &&
                           static_cast<quint32>(m_clock() - m_restoredAt) < kQuickLossMs;
    m_quickLosses = quickLoss ? m_quickLosses + 1 : 0;
    m_restored = false;
    m_comm = &comm;
    m_line = line;
    m_device = comm.Identity();
    m_toldOther = false;
    m_watching = true;
    if (m_timer) {
        m_timer->setInterval(CheckMs());
        m_timer->setEnabled(true);
    }
}

void cPortWatch::Stop()
{
    m_restored = false;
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
    if (!DeviceIdentity::same(m_device, m_lib.sio_identity(m_line.PortNo))) {
        if (!m_toldOther)
            emit OtherDevice();
        m_toldOther = true;
        return;
    }
    m_toldOther = false;
    // A device that is back but still busy (a modem manager probing it) just
    // fails this attempt; the next check tries again.
    if (m_comm->Reopen(m_line) != cComm::OpenOk)
        return;
    Stop();
    m_restored = true;
    m_restoredAt = m_clock();
    emit Restored();
}
