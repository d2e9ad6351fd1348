#pragma once
// The link to a module behind a serial device server: Modbus RTU frames
// (built and checked with the project's frame codec) over a tcp:// or
// rfc2217:// port of the network serial library, judged as every link's
// replies are. libmodbus has no RTU over TCP; its behaviour is kept:
// response timeout (plus the network's round trip), retries after a silent
// or damaged reply, exceptions named.

#include "Link.h"
#include "ReplyJudge.h"

#include <memory>

class NetSerialLib;

namespace Cli {

class NetLink : public Link {
public:
    explicit NetLink(const LineParams &params);
    ~NetLink() override;

    LinkResult open();
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override;
    LinkResult write(quint16 address, quint16 value) override;
    void setStation(int station) override { m_p.station = station; }

private:
    // The largest RTU frame: no reply gathers more.
    static constexpr int kMaxFrame = 256;
    // Sends the request and judges what comes back; false when the
    // connection was lost.
    bool transact(const Request &request, Judgement &j);
    LinkResult exchange(const Request &request, Judgement &j);
    // Bytes waiting on the link, taken off it.
    QByteArray drain();
    int replyWaitMs() const;

    LineParams m_p;
    std::unique_ptr<NetSerialLib> m_lib;
    bool m_open = false;
};

} // namespace Cli
