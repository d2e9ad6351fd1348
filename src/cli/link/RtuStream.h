#pragma once
// RTU frames over a byte stream whose bytes we see ourselves (a serial
// device, a serial device server's TCP port), with time as part of the judge.
// An RTU reply carries no number tying it to its request, so:
// - a reply cannot begin before its request could have been answered: what
//   comes earlier is no answer of it, and our own request handed back by an
//   adapter that echoes is recognised and skipped;
// - a frame ends at the length its request implies (on a network link gaps
//   between bytes mean nothing; on the line itself a long pause also ends it);
// - after a try without a valid answer the line is in doubt: the next request
//   goes out only once an answer to that try has come, or the line has been
//   quiet for as long as a late answer on this link can take (the slowest
//   answer measured, bounded);
// - before a request whose answer a second copy of the last answer (a
//   converter's, a repeater's, a module that repeats itself) would pass for,
//   the line must have been quiet for a while, so that the copy is passed
//   over; a copy that names another station, function or length is refused
//   by the judge anyway.
// The numbers are kept in LinkTimes, which measures the link as it goes.

#include "Link.h"
#include "RtuJudge.h"
#include "ExchangeLink.h"

#include <QElapsedTimer>

#include <deque>
#include <functional>

namespace Cli {

// What a link's answers have taught about its time: every figure in
// microseconds from the start of a request's write.
class LinkTimes {
public:
    // A second copy of an answer that comes within this of the first is passed
    // over: the quiet the line must keep before every request.
    static constexpr int kCopyQuietMs = 30;
    // No link's measured round trip counts for more than this (a late answer
    // taking longer is beyond what the link is waited for).
    static constexpr int kRoundTripCapMs = 5000;
    // The doubt after a failed try lasts at most this, unless the reply wait
    // itself is longer.
    static constexpr int kDoubtCapMs = 10000;
    // A network link's round trip counts for at least this in its doubt until
    // it has given a valid answer: its handshake may have been a nearby
    // router's, and the far end's time is not known yet.
    static constexpr int kUnknownRoundTripMs = 1000;

    LinkTimes(const LineParams &p, bool network) : m_p(p), m_network(network) {}
    void setStation(int station) { m_p.station = station; }
    const LineParams &params() const { return m_p; }
    // The round trip the connection's handshake took (a network port).
    void setHandshakeMs(int ms) { m_handshakeMs = qMax(0, ms); }

    // The round trip this link has shown: its handshake's or its slowest
    // answer's, bounded; 0 before anything was measured.
    int roundTripMs() const;
    // The wait for a reply's first byte after the request has gone out: the
    // timeout, plus on a network port its measured round trip.
    int replyWaitMs() const;
    // The longest pause between two bytes of one reply: on the line, a few
    // characters; on a network link, the whole reply wait.
    int byteWaitMs() const;
    // The earliest a reply's first byte can come: once the request is written
    // (the write returned, the line drained as far as the system says), 3.5
    // characters of silence for the module to take the frame, then its first
    // character. (A server's handshake time is no floor: it holds the wait
    // for its answers to the line settings.)
    qint64 earliestUs(qint64 writtenUs) const;
    // How long after a failed try's request a late answer may still come.
    qint64 doubtUs() const;
    static constexpr qint64 quietUs() { return qint64(kCopyQuietMs) * 1000; }

    // An answer (valid, damaged or late) whose first byte came latencyUs
    // after its request's write began.
    void answered(qint64 latencyUs, bool valid)
    {
        m_slowestUs = qMax(m_slowestUs, latencyUs);
        m_measured = m_measured || valid;
    }

private:
    LineParams m_p;
    bool m_network;
    int m_handshakeMs = 0;
    qint64 m_slowestUs = 0; // the slowest answer seen, late ones included
    bool m_measured = false; // a valid answer has come
};

// The exchange's byte work over any stream of RTU frames; a transport gives
// the stream's primitives and hands the Transport calls over.
class RtuStream {
public:
    struct Bytes {
        // What can be read now without waiting: > 0 bytes, 0 none, < 0 failed.
        std::function<int(char *buf, int len)> read;
        // Until bytes can be read or ms have passed; false when the port failed.
        std::function<bool(int ms)> wait;
        // The whole frame out (and drained where the system can say); false
        // when the port failed.
        std::function<bool(const QByteArray &frame)> write;
        // Microseconds on a steady clock; unset: the stream's own.
        std::function<qint64()> now;
    };

    RtuStream(const LineParams &p, bool network, Bytes bytes);
    LinkTimes &times() { return m_times; }

    // Before a request: waits until the line is out of doubt and has been
    // quiet long enough, passing over (and returning, for -v) what came.
    // false when the port failed.
    bool settle(QByteArray &passed, bool *lateAnswer = nullptr);
    // Writes the request; first, where a copy of a recent answer would pass
    // for its answer, waits until the line has been quiet kCopyQuietMs.
    bool send(const Rtu::Request &request);
    // Gathers the reply to the request just sent and judges it; false when
    // the port failed.
    bool receive(const Rtu::Request &request, Reply &reply);
    // After a silent try: waits out its doubt, telling whether an answer came
    // after the wait (passed over).
    bool passOverLate(LateReply &late);

private:
    qint64 nowUs() const { return m_bytes.now ? m_bytes.now() : m_clock.nsecsElapsed() / 1000; }
    bool settleFor(QByteArray &passed, bool *lateAnswer, qint64 quietUs);
    // Reads what is there into m_pending; false when the port failed.
    bool takeAvailable();
    // receive()'s two halves: the reply's bytes gathered (our echo and what
    // came too early taken off), then judged, with what it says of earlier
    // tries still in doubt.
    bool gather(const Rtu::Request &request, Reply &reply, QByteArray &got, qint64 &gotAtUs);
    void judgeReply(const Rtu::Request &request, const QByteArray &got, qint64 gotAtUs, Reply &reply);
    // A try that got no valid answer leaves the line in doubt.
    void doubt(const Rtu::Request &request);
    void forgetOld(qint64 nowUs);

    LinkTimes m_times;
    Bytes m_bytes;
    QElapsedTimer m_clock;
    QByteArray m_pending;       // bytes read and not yet judged, oldest first
    qint64 m_pendingAtUs = -1;  // when m_pending's first bytes came
    qint64 m_lastByteUs = -1;   // when the line's last byte came
    qint64 m_arrivalUs = -1;    // when the last bytes after a quiet line began to come
    // A try that got no valid answer: an answer to it may still come.
    struct Unanswered {
        QByteArray request;
        qint64 sentUs;
    };
    // Whether an answer to u may still come (its doubt has not run out).
    bool open(const Unanswered &u, qint64 nowUs) const { return nowUs < u.sentUs + m_times.doubtUs(); }
    // Oldest first; one whose doubt has run out is kept a while, so that an
    // answer that comes later still is put down to it rather than to a newer try.
    std::deque<Unanswered> m_unanswered;
    qint64 m_sentUs = 0, m_writtenUs = 0;
    bool m_echoes = false; // the link hands our requests back
    // The answers taken (values or refusals) a copy of which may still come.
    struct Answer {
        QByteArray frame;
        qint64 atUs;
    };
    std::deque<Answer> m_recent;
    bool m_answeredOnce = false;
    QByteArray m_passedBeforeSend; // what a request's own wait for quiet passed over, for -v
};

// A frame's worth of what was passed over, for -v.
constexpr int kShownLimit = 256;

} // namespace Cli
