#pragma once
// The one owner of a watched line: every exchange on it goes through here,
// one on the wire at a time, whoever asks (the sampler, a probe of a lost
// station, a client served over Modbus TCP). It keeps the port: a port lost
// after it has answered is opened afresh when a try is due, and one that
// takes the connection and drops it at once is tried less and less often.

#include "Setup.h"
#include "GrowingWait.h"

#include <QElapsedTimer>
#include <QStringList>

namespace Bridge {

using Cli::LinkResult;

// One exchange: a read of count registers or a write of one word.
struct Ask {
    enum Kind { Read, Write };
    int station = 0;
    Kind kind = Read;
    quint16 address = 0;
    int count = 1;
    quint16 value = 0;
    int retries = -1;     // tries after the first; -1: the line's own
    int replyWaitMs = -1; // the wait for each reply; -1: the line's own
};

class LineOwner {
public:
    LineOwner(Setup &c, const QElapsedTimer &clock, qint64 intervalMs);

    // The exchange on the wire, or, while the port is lost and no try of it
    // is due, its loss at once without touching it (tried() says which).
    LinkResult exchange(const Ask &ask, QVector<quint16> &values);
    bool tried() const { return m_tried; }

    // Whether the port is lost now, and whether anything ever answered on
    // it in this run (a port that fails before that is an error at once).
    bool lost() const { return m_lost; }
    bool everAnswered() const { return m_everAnswered; }
    // Whether a try of a lost port is due (always true while it is not lost).
    bool mayTry(qint64 nowMs) const { return !m_lost || nowMs >= m_retryAtMs; }
    qint64 retryAtMs() const { return m_lost ? m_retryAtMs : 0; }
    // How often the port has been lost and found again in this run.
    int reconnects() const { return m_reconnects; }

    // What happened to the port since the last call, one line each.
    QStringList takeNews();

    // The wait for a reply fitted to the line: the request's and the reply's
    // characters on the wire, the frame ends, and the module's turnaround
    // with an adapter's latency.
    int fittedWaitMs(int requestChars, int replyChars) const;
    // The line's own wait and what a silent try costs on it (the wait and
    // as long again for an answer that comes late).
    int replyWaitMs() const { return m_c.line.timeoutMs; }
    static qint64 silentTryCostMs(int waitMs) { return 2 * qint64(waitMs); }

    // The time the line spent in exchanges, and how many, in this run.
    qint64 busyMs() const { return m_busyNs / 1000000; }
    qint64 exchanges() const { return m_exchanges; }
    // What an answered exchange takes on average (0 before any): the time
    // the next one may be counted on for.
    qint64 answerMs() const { return m_answered ? m_answeredNs / m_answered / 1000000 : 0; }

private:
    void portFailed(const LinkResult &r, qint64 calledAtMs);

    Setup &m_c;
    const QElapsedTimer &m_clock;
    qint64 m_intervalMs;
    int m_station = -1;
    int m_retries = -1;
    int m_waitMs = -1;
    bool m_lost = false;
    bool m_everAnswered = false;
    bool m_tried = false;
    qint64 m_retryAtMs = 0;
    int m_quickDrops = 0; // reconnects in a row dropped again within a second
    int m_reconnects = 0;
    GrowingWait m_flapWait;
    QStringList m_news;
    QString m_lostWhy;
    qint64 m_busyNs = 0;
    qint64 m_exchanges = 0;
    qint64 m_answeredNs = 0;
    qint64 m_answered = 0;
};

} // namespace Bridge
