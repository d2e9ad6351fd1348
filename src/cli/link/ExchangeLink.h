#pragma once
// How one request and its reply travel, under the one exchange loop
// (ExchangeLink): a serial port through libmodbus RTU, a Modbus TCP gateway
// through libmodbus TCP, a serial device server through the network serial
// library. A transport carries bytes and gathers a reply; the loop drains
// what came late, logs, judges, retries.

#include "Link.h"
#include "RtuJudge.h"

#include <QElapsedTimer>

namespace Cli {

// What came back for one request.
struct Reply {
    Rtu::Judgement judgement;
    QByteArray shown; // the reply as -v shows it; empty when nothing came
    QByteArray echoed; // our own request handed back by the adapter, skipped
    QByteArray early;  // what came before the reply could begin, passed over
};

// What came after a reply's wait had ended.
struct LateReply {
    bool came = false;
    QByteArray shown; // what of it can be shown: libmodbus keeps a frame it could not take
};

class Transport {
public:
    virtual ~Transport() = default;
    // Opens the port on first use, so that a command refused on its input
    // never touches the line.
    virtual LinkResult open() = 0;
    // Takes whatever is left of an earlier reply off the link, so that it
    // cannot precede this one's; returns what it can show of it.
    virtual QByteArray drain() = 0;
    // The request as it goes on the wire, for -v.
    virtual QByteArray shown(const Rtu::Request &request) const { return request.frame(); }
    // false when the port failed: failure() says why.
    virtual bool send(const Rtu::Request &request) = 0;
    // Gathers the reply within its waits and judges it; false when the port
    // failed.
    virtual bool receive(const Rtu::Request &request, Reply &reply) = 0;
    // Whether this link is the serial line itself (or a server's, byte for
    // byte), whose modules take a frame only after 3.5 characters of quiet.
    virtual bool line() const { return true; }
    // Whether replies carry their request's number (a gateway's transaction
    // identifier), so that a late one is told apart by it: no wait for it.
    virtual bool numbered() const { return false; }
    // After a try that heard nothing: waits as long again for an answer that
    // comes after its wait, so that it is never taken for the next request's,
    // and drops it. false when the port failed.
    virtual bool passOverLate(LateReply &late) = 0;
    // Why the port failed.
    virtual LinkResult failure() = 0;
    virtual void setStation(int /*station*/) {}
    virtual void setReplyWait(int /*ms*/) {}
};

// The one exchange loop: drain, request, judge, retries.
class ExchangeLink : public Link {
public:
    ExchangeLink(const LineParams &params, std::unique_ptr<Transport> transport);
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override;
    LinkResult write(quint16 address, quint16 value) override;
    void setStation(int station) override;
    void setRetries(int retries) override { m_p.retries = retries; }
    void setReplyWait(int ms) override
    {
        m_p.timeoutMs = ms;
        m_t->setReplyWait(ms);
    }

private:
    LinkResult exchange(const Rtu::Request &request, Rtu::Judgement &j);
    // Whether the program is ending: the line's own word for it (none: never).
    bool stopped() const { return m_p.stopped && m_p.stopped(); }

    // Waits until the line has been quiet long enough for the modules to
    // take the next request as a frame of its own.
    void awaitQuietLine();

    LineParams m_p;
    std::unique_ptr<Transport> m_t;
    QElapsedTimer m_quiet; // since the line's last byte, as far as we know it
};

// A frame on standard error as -v shows it.
void logFrame(const char *before, const QByteArray &bytes, char open, char close);

} // namespace Cli
