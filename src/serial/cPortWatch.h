#pragma once
// Watches the device of a port that went away while open and reopens it,
// with the line settings it had, once it can be opened again. It borrows the
// window's serial port object and its own timer; a check is a stat of the
// device path (symlinks resolved afresh) and, only when the device is there,
// one open attempt, a few times a second.

#include "cComm.h"

#include <QObject>
#include <QPointer>

class cTimer;

class cPortWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 250;

    explicit cPortWatch(SerialLib &lib, QObject *parent = nullptr);

    // Takes the timer that paces the checks; disabled until Start.
    void InitObject(cTimer &oTimer);
    // Watches `line.PortNo` and reopens it on `comm` with `line`'s settings.
    void Start(cComm &comm, const LineSettings &line);
    void Stop();
    // While paused (an auto-find scan owns the port object) checks do nothing.
    void setPaused(bool paused) { m_paused = paused; }

    bool Watching() const { return m_watching; }
    qint32 Port() const { return m_line.PortNo; }

signals:
    // The watched port is open again.
    void Restored();

private:
    void Check();

    SerialLib &m_lib;
    QPointer<cComm> m_comm;
    QPointer<cTimer> m_timer;
    LineSettings m_line;
    bool m_watching = false;
    bool m_paused = false;
};
