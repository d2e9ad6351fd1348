#pragma once
// The one owner of the window's port. Every exchange on it goes through
// here: a window button's request, the live cycle's request, the scanner's
// whole scan. They run one at a time, in the order asked: a request made
// while another exchange is outstanding waits until the earlier one has been
// handled by its asker or its wait has ended. Frame ends reach only the asker
// of the exchange in progress; a frame that ends while none is (a late or
// unsolicited one) is reported as unasked. Nothing but this object, and the
// scanner while it holds the line, sends on the port.

#include "RtuJudge.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>

class cComm;
class cTimer;

class cPortOwner : public QObject {
    Q_OBJECT
public:
    enum class Asker { Window, Live, Scanner };

    struct Exchange {
        Asker asker = Asker::Window;
        // The request, CRC included; the scanner sends its own probes.
        QByteArray frame;
        // The window's code of the reply awaited; its own reply is decoded by it.
        qint32 replyKind = 0;
        // How long the reply is awaited, on top of the port's round trip.
        int waitMs = 0;
        // The asker waits a settle time after a frame end before it takes
        // the reply: a reply whose frame ended within the wait may finish
        // after it, so the wait is given once more.
        bool settles = false;

        // The frame was written.
        std::function<void(const QByteArray &frame)> sent;
        // The frame was not written: the port is not open, or the write failed.
        std::function<void(const QString &why)> notSent;
        // A frame ended on the line while this exchange was in progress.
        std::function<void()> frameEnded;
        // The wait ended before the asker finished: the turn passes on.
        std::function<void()> waitOver;
        // The scanner's turn has come: the line is its own until Finish.
        std::function<void()> start;

        // Station, function, address and word of the request, for the judge.
        Rtu::Request request() const;
    };

    // The port is comm; wait paces the replies' waits (lent, like the poll timer).
    cPortOwner(cComm &comm, cTimer &wait, QObject *parent = nullptr);
    ~cPortOwner() override;

    cComm &comm() const { return m_comm; }

    // Runs x at once when the line is free, else when its turn comes.
    void Submit(Exchange x);
    // The asker of the exchange in progress has handled its reply (or the
    // scan has ended): the next exchange goes.
    void Finish(Asker who);
    // The asker of the exchange in progress took bytes that are not its
    // answer: the answer is awaited on, within the wait as it stands.
    void Keep(Asker who);
    // who's exchanges are given up, waiting and in progress, without a word
    // to its handlers.
    void Drop(Asker who);

    // The exchange in progress, or none.
    const Exchange *current() const { return m_busy ? &m_current : nullptr; }
    bool holds(Asker who) const { return m_busy && m_current.asker == who; }
    // who has an exchange waiting or in progress.
    bool pending(Asker who) const;
    // A frame has ended since the exchange in progress was sent.
    bool frameEnded() const { return m_frameEnded; }
    // The reply judged against the request of the exchange in progress.
    Rtu::Judgement judge(const QByteArray &reply) const;
    // Whether judged bytes are the module's answer to the request (valid or
    // not), which ends the exchange; nothing, part of a frame, a damaged
    // frame or another station's are not, and the reply is awaited on.
    static bool answers(const Rtu::Judgement &j);

signals:
    // A frame ended while no exchange was in progress.
    void FrameUnasked();

private:
    void Next();
    void OnFrameEnd();
    void OnWaitOver();
    void OnLost();
    void StartWait(int ms);
    void StopWait();

    cComm &m_comm;
    QPointer<cTimer> m_wait;
    std::deque<Exchange> m_queue;
    Exchange m_current;
    bool m_busy = false;
    bool m_frameEnded = false;
    bool m_extended = false;
    // Next() is running: a Finish from within a handler it calls must not
    // start a second exchange beside the one it is starting.
    bool m_advancing = false;
};
