#pragma once
// The live readings: CH1 and CH2 read together, every interval, through the
// port the window has open, whatever it is. The cycle's request takes its
// turn on the port's owner beside the window's buttons and auto-find. A
// reply is judged against the request it answers; anything else is a
// reading without values and a reason.

#include "ModuleRequests.h"
#include "RtuJudge.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

class cComm;
class cPortOwner;

class cLiveRead : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 500;
    static constexpr int kMaxIntervalMs = 60000;
    static constexpr int kDefaultIntervalMs = 1000;
    // How long a reply is awaited, on top of a network port's round trip.
    static constexpr int kReplyWaitMs = 1000;

    // The window whose port the cycle reads through.
    class Host {
    public:
        virtual ~Host() = default;
        // The plan of the window's button for both channels, at the station
        // the window names, or its message when it cannot be made.
        virtual Module::RequestPlan LivePlan() = 0;
        // The cycle's frames, for the monitor.
        virtual void LiveSent(const QByteArray &frame) = 0;
        virtual void LiveReceived(const QByteArray &frame, const Rtu::Judgement &judged) = 0;
    };

    // A sample of the module: CH1 and CH2 as read, the module temperature
    // not read, each missing value with its reason.
    using Channel = Module::Reading;
    using Reading = Module::Sample;

    enum class State { Stopped, Running, PortClosed, Refused };

    cLiveRead(cPortOwner &owner, Host &host, QObject *parent = nullptr);
    ~cLiveRead() override;

    void setIntervalMs(int ms);
    int intervalMs() const { return m_intervalMs; }
    // The longest step between two readings of a running cycle: a tick
    // late by a reply's wait. Readings further apart had nothing read
    // between them.
    int longestStepMs() const { return 2 * m_intervalMs + kReplyWaitMs; }
    // The first reading is taken at once.
    void start();
    void stop();
    bool running() const { return m_running; }
    bool awaiting() const { return m_awaiting; }
    State state() const { return m_state; }
    // What the window says of the cycle now, in the window's language of
    // the moment.
    QString stateText() const;
    // A reading's reason in the window's language of the moment: readings
    // carry the source texts.
    static QString reasonText(const QString &why);
    // Why a judged reply gives no value, as a reading's reason: a source
    // text (or, with an exception's code, one already in the language).
    static QString replyReason(const Rtu::Judgement &j);
    // A gateway's exception for a module it could not reach (0x0A, 0x0B).
    static bool gatewayRefusal(const Rtu::Judgement &j);

    // The window heard of a lost port: an exchange in progress ends.
    void PortLost();

signals:
    void reading(const cLiveRead::Reading &r);
    void stateChanged();

private:
    void Tick();
    void Attempt();
    void NotSent();
    void FrameEnded();
    void Finish(bool deadline);
    void Abandon();
    // A state's text: a source text put into the language when asked, or
    // (without one) a text as it is.
    void SetState(State s, const char *source, const QString &text = QString());
    // A gap once, when the cycle stops for a reason, so that the line breaks.
    void Gap(const QString &why);

    cPortOwner &m_owner;
    cComm &m_comm;
    Host &m_host;
    QTimer m_interval;
    int m_intervalMs = kDefaultIntervalMs;
    bool m_running = false;
    bool m_awaiting = false;
    bool m_due = false;
    // The request in progress: its frame and the registers it reads.
    QByteArray m_request;
    QByteArray m_reply;
    QDateTime m_sentAt;
    State m_state = State::Stopped;
    const char *m_stateSource = nullptr;
    QString m_stateText;
};
