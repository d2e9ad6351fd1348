#pragma once
// The transport to a module behind a serial device server: Modbus RTU
// frames over a tcp:// or rfc2217:// port of the network serial library.
// libmodbus has no RTU over TCP; the exchange loop above keeps its
// behaviour: response timeout (plus the link's measured round trip),
// retries after a silent or damaged reply, exceptions named. The bytes are
// judged by time as on a line (RtuStream), frames ended by their length.

#include "RtuStream.h"
#include "ExchangeLink.h"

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
    void setStation(int station) override;
    void setReplyWait(int ms) override { m_p.timeoutMs = ms; }

private:
    LineParams m_p;
    std::unique_ptr<NetSerialLib> m_lib;
    std::unique_ptr<RtuStream> m_stream;
    bool m_open = false;
    bool m_failedAtDrain = false; // the connection failed while the line settled
    QString m_writeFailure; // why the last request did not go out whole
};

} // namespace Cli
