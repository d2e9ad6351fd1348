#pragma once
// The transport to a module behind a serial device server: Modbus RTU
// frames over a tcp:// or rfc2217:// port of the network serial library.
// libmodbus has no RTU over TCP; the exchange loop above keeps its
// behaviour: response timeout (plus the network's round trip), retries
// after a silent or damaged reply, exceptions named.

#include "Transport.h"

#include <memory>

class NetSerialLib;

namespace Cli {

class NetTransport : public Transport {
public:
    explicit NetTransport(const LineParams &params);
    ~NetTransport() override;

    LinkResult open() override;
    QByteArray drain() override;
    bool send(const Rtu::Request &request) override;
    bool receive(const Rtu::Request &request, Reply &reply) override;
    bool passOverLate(LateReply &late) override;
    LinkResult failure() override;
    void setStation(int station) override { m_p.station = station; }
    void setReplyWait(int ms) override { m_p.timeoutMs = ms; }

private:
    // The largest RTU frame: no reply gathers more.
    static constexpr int kMaxFrame = 256;
    int replyWaitMs() const;

    LineParams m_p;
    std::unique_ptr<NetSerialLib> m_lib;
    bool m_open = false;
    QString m_writeFailure; // why the last request did not go out whole
};

} // namespace Cli
