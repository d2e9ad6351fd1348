#pragma once
// Watches the device of a port that went away while open and reopens it,
// with the line settings it had, once it can be opened again. It borrows the
// window's serial port object and its own timer; a check is a stat of the
// device path (symlinks resolved afresh) and, only when the device is there,
// one open attempt, a few times a second. A port that is lost again within
// a second of each reopen (a server that takes the connection with no device
// behind it) is checked less and less often, so that it does not flap.
// Where the system names the device itself (a USB adapter's serial number),
// the port is reopened only onto that device: another one under the old
// name (a re-plug that gave the node to another adapter, two adapters whose
// names swapped) is said once and left alone.

#include "cComm.h"

#include <QObject>
#include <QPointer>

class cTimer;

class cPortWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 250;
    static constexpr quint32 kQuickLossMs = 1000;
    static constexpr int kQuickLossesToBackOff = 3;
    static constexpr int kMaxCheckMs = 30000;

    explicit cPortWatch(SerialLib &lib, TickSource clock = GetTickCount, QObject *parent = nullptr);

    // Takes the timer that paces the checks; disabled until Start.
    void InitObject(cTimer &oTimer);
    // Watches `line.PortNo` and reopens it on `comm` with `line`'s settings.
    void Start(cComm &comm, const LineSettings &line);
    void Stop();
    // While paused (an auto-find scan owns the port object) checks do nothing.
    void setPaused(bool paused) { m_paused = paused; }

    // The time between checks now: kCheckMs, longer once the port flaps.
    int CheckMs() const;
    qint32 Port() const { return m_line.PortNo; }

signals:
    // The watched port is open again.
    void Restored();
    // The watched port's name now leads to another device, which is not
    // opened; said once until the name leads to ours again.
    void OtherDevice();

private:
    void Check();

    SerialLib &m_lib;
    TickSource m_clock;
    QPointer<cComm> m_comm;
    QPointer<cTimer> m_timer;
    LineSettings m_line;
    DeviceIdentity m_device;
    bool m_toldOther = false;
    bool m_watching = false;
    bool m_paused = false;
    // Reopens in a row whose port was lost again within kQuickLossMs.
    int m_quickLosses = 0;
    bool m_restored = false;
    quint32 m_restoredAt = 0;
};
