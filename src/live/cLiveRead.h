#pragma once
// The live readings: CH1 and CH2 read together, every interval, through the
// port the window has open, whatever it is. The window lends the port and
// stays its owner: while one of its own requests awaits a reply (or a scan
// runs) the cycle holds its next request, and while the cycle awaits its
// reply the window's frames wait. A reply is judged against the request it
// answers; anything else is a reading without values and a reason.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

class cComm;

class cLiveRead : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 500;
    static constexpr int kMaxIntervalMs = 60000;
    static constexpr int kDefaultIntervalMs = 1000;
    // How long a reply is awaited, on top of a network port's round trip.
    static constexpr int kReplyWaitMs = 1000;
    // How soon a held request is tried again.
    static constexpr int kHoldRetryMs = 100;

    // The window that owns the port.
    class Host {
    public:
        virtual ~Host() = default;
        // One of the window's own exchanges is in progress.
        virtual bool ExchangeBusy() const = 0;
        // The request text (station first, no CRC) as the window's button
        // for both channels makes it, or empty with why it cannot be made.
        virtual QString LiveRequest(QString &why) = 0;
        // The cycle's frames, for the monitor.
        virtual void LiveSent(const QByteArray &frame) = 0;
        virtual void LiveReceived(const QByteArray &frame) = 0;
        // The cycle's exchange has ended: a held window request may go.
        virtual void LiveDone() = 0;
    };

    struct Channel {
        bool has = false; // a value, else why holds the reason
        double value = 0;
        QString why;
    };
    struct Reading {
        QDateTime when;
        Channel ch[2];
    };

    enum class State { Stopped, Running, PortClosed, Held, Refused };

    cLiveRead(cComm &comm, Host &host, QObject *parent = nullptr);
    ~cLiveRead() override;

    void setIntervalMs(int ms);
    int intervalMs() const { return m_intervalMs; }
    // The first reading is taken at once.
    void start();
    void stop();
    bool running() const { return m_running; }
    bool awaiting() const { return m_awaiting; }
    State state() const { return m_state; }
    // What the window says of the cycle now, in the window's language.
    QString stateText() const { return m_stateText; }

    // The window heard of a lost port: an exchange in progress ends.
    void PortLost();

signals:
    void reading(const cLiveRead::Reading &r);
    void stateChanged();

private:
    void Tick();
    void Attempt();
    void FrameEnded();
    void Finish(bool deadline);
    void Abandon();
    void SetState(State s, const QString &text);
    // A gap once, when the cycle stops for a reason, so that the line breaks.
    void Gap(const QString &why);

    cComm &m_comm;
    Host &m_host;
    QTimer m_interval;
    QTimer m_retry;
    QTimer m_deadline;
    int m_intervalMs = kDefaultIntervalMs;
    bool m_running = false;
    bool m_awaiting = false;
    bool m_due = false;
    QByteArray m_request;
    QByteArray m_reply;
    QDateTime m_sentAt;
    State m_state = State::Stopped;
    QString m_stateText;
};
