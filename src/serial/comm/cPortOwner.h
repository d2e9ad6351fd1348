#pragma once
// The one owner of the window's port. Every exchange on it goes through
// here: a window button's request, the live cycle's request, the scanner's
// whole scan. They run one at a time, in the order asked: a request made
// while another exchange is outstanding waits until the earlier one has been
// handled by its asker or its wait has ended. Frame ends reach only the asker
// of the exchange in progress; a frame that ends while none is (a late or
// unsolicited one) is reported as unasked. Nothing but this object, and the
// scanner while it holds the line, sends on the port.
//
// An RTU reply carries nothing that ties it to its request but its shape and
// its time, so time is part of the judge here:
// - a request goes out only on a quiet line: a frame coming in is let end
//   first, and what is gathered before the request goes is no part of its
//   answer (passed over, and shown as received);
// - what arrives before the request can have been answered (on a line whose
//   bytes cross a wire at its rate) is not its answer either;
// - the adapter's copy of our own request, handed back as it goes out, is
//   recognised and skipped; copies of a valid answer after it are no answer
//   of their own;
// - after an exchange without a valid answer the line is in doubt: an
//   answer may still come. The next request goes only once the line has
//   been quiet for as long as a late answer on this link can take
//   (LateHorizonMs), so that a late answer is never taken for the next
//   request's. A port that numbers its exchanges (Modbus TCP) ties each
//   answer to its request itself: there neither doubt nor time is needed.
//
// The module's own number (a read the window names) is read at the first
// answer of each station after the port is opened, and after a reopen it is
// read again before any other request to that station goes: another module
// answering there is reported, and no request of the askers reaches it.

#include "RtuJudge.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>

class cComm;
class cTimer;

class cPortOwner : public QObject {
    Q_OBJECT
public:
    // The owner's own exchanges (the module's number) are Module's.
    enum class Asker { Window, Live, Scanner, Module };

    // A late answer on a serial line comes within this long of its request
    // (a buffering converter, a radio link); on a network port within that
    // and two of its round trips more, but never later than the bound.
    static constexpr int kLateAnswerMs = 3500;
    static constexpr int kLateAnswerMaxMs = 10000;
    // How long the owner waits for the module's number.
    static constexpr int kModuleWaitMs = 1000;

    struct Exchange {
        Asker asker = Asker::Window;
        // The request, CRC included; the scanner sends its own probes.
        QByteArray frame;
        // The window's code of the reply awaited; its own reply is decoded by it.
        qint32 replyKind = 0;
        // What the asker calls the request in its messages.
        QString title;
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
        // The wait ended before the asker finished: the turn passes on. Also
        // called, without the request having gone, when the module's number
        // could not be read after a reopen: no answer of the module's came.
        std::function<void()> waitOver;
        // The scanner's turn has come: the line is its own until Finish.
        std::function<void()> start;

        // Station, function, address and word of the request, for the judge.
        Rtu::Request request() const;
    };

    // What came for the exchange in progress, with what is no answer taken
    // out: the adapter's copy of the request, bytes that came too early,
    // copies of a valid answer after it.
    struct Reply {
        QByteArray bytes;
        Rtu::Judgement judgement;
    };

    // The port is comm; wait paces the replies' waits (lent, like the poll timer).
    cPortOwner(cComm &comm, cTimer &wait, QObject *parent = nullptr);
    ~cPortOwner() override;

    cComm &comm() const { return m_comm; }

    // Runs x at once when the line is free, else when its turn comes.
    void Submit(Exchange x);
    // The asker of the exchange in progress has handled its reply (or the
    // scan has ended): the next exchange goes. Unless the last reply taken
    // was a valid answer (or the module's refusal), the line is in doubt.
    void Finish(Asker who);
    // The asker of the exchange in progress took bytes that are not its
    // answer: the answer is awaited on, within the wait as it stands.
    void Keep(Asker who);
    // who's exchanges are given up, waiting and in progress, without a word
    // to its handlers.
    void Drop(Asker who);

    // Takes what came for the exchange in progress (everything gathered, as
    // it is, when none is), judged against its request. What is no answer is
    // reported as Passed.
    Reply TakeReply();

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

    // How long the line must be quiet after an exchange without a valid
    // answer before the next request goes.
    int LateHorizonMs() const;
    // The earliest an answer can begin after a request of `bytes` bytes has
    // started to go out on the open port: its time on the wire and the
    // modules' 3.5 characters of silence where the bytes cross a wire, half
    // the round trip on a network port; 0 where nothing is known or the
    // port ties answers to requests by number.
    int AnswerFloorMs(int bytes) const;

    // The request that reads the module's own number at a station; without
    // one the number is neither read nor checked.
    void setModuleRead(std::function<QByteArray(quint8 station)> frameFor) { m_moduleRead = std::move(frameFor); }
    // The port has been opened anew by the user: the modules known are forgotten.
    void ForgetModules();
    // The port has been reopened after a loss: each station's number is
    // read again before any other request to it goes.
    void Reopened();
    // The module's number read at a station, if known.
    bool moduleAt(quint8 station, quint16 &id) const;

signals:
    // A frame ended while no exchange was in progress.
    void FrameUnasked();
    // Bytes that came on the line but are no answer to the request in
    // progress: gathered before it went, too early for it, copies of its answer.
    void Passed(const QByteArray &bytes);
    // The owner's own exchanges, for the monitor.
    void ModuleSent(const QByteArray &frame);
    void ModuleReceived(const QByteArray &reply);
    // After a reopen another module answered at station: its number is not
    // the one read before. Nothing of the askers has gone to it.
    void OtherModule(quint8 station, quint16 before, quint16 now);

private:
    void Next();
    // The queue's first exchange becomes the one in progress, none of its
    // answer taken yet.
    void TakeFront();
    // The line can take a request now; otherwise a new try is arranged.
    bool LineReady();
    void OnFrameEnd();
    void OnWaitOver();
    void OnLost();
    void StartWait(int ms);
    void StopWait();
    // The exchange in progress ends; valid: a valid answer (or the module's
    // refusal) came.
    void EndExchange(bool valid);
    Exchange ModuleExchange(quint8 station);
    void ModuleFrameEnded();
    void ModuleWaitOver();
    void EndModule(const Reply &r);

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
    // The wait timer holds the next request for a quiet line.
    bool m_holding = false;

    // The exchange in progress went at m_sentAt; nothing read before
    // m_answerFrom is its answer.
    quint32 m_sentAt = 0;
    quint32 m_answerFrom = 0;
    // The last reply taken for the exchange in progress was valid.
    bool m_validAnswer = false;
    // ...and held values (not the module's refusal).
    bool m_okAnswer = false;
    // The adapter hands back what is sent on it.
    bool m_echoes = false;
    // The line is in doubt: the last exchange got no valid answer, and one
    // may still come.
    bool m_doubt = false;
    quint32 m_doubtSince = 0;

    std::function<QByteArray(quint8)> m_moduleRead;
    QMap<quint8, quint16> m_modules;
    // Stations whose module was asked for its number since the port was opened.
    QSet<quint8> m_modulesAsked;
    QSet<quint8> m_toConfirm;
    // Stations whose module was asked for its number after a reopen and did not say it.
    QSet<quint8> m_unconfirmed;
    // Stations where another module answered after a reopen.
    QSet<quint8> m_others;
    // The answer taken so far for the exchange in progress.
    QByteArray m_reply;
};
