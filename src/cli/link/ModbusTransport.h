#pragma once
// The transports over libmodbus: RTU on a serial port (its timeouts, CRC,
// RS-485 mode) and TCP to a "modbus-tcp://" gateway (MBAP framing, the unit
// identifier standing for the station). libmodbus has no hook for the bytes
// it sends and receives, so the requests go raw and the replies to the judge.

#include "PortSystem.h"
#include "RtuStream.h"
#include "ExchangeLink.h"

#include <memory>

struct _modbus;
struct NetAddress;

namespace Cli {

class ModbusTransport : public Transport {
public:
    explicit ModbusTransport(const LineParams &params) : m_p(params) {}
    ~ModbusTransport() override;

    QByteArray drain() override;
    LinkResult failure() override;
    void setStation(int station) override;
    void setReplyWait(int ms) override
    {
        m_p.timeoutMs = ms;
        if (m_ctx)
            setTimeouts(replyWaitMs());
    }

protected:
    // libmodbus's reply read, errno mapped to a verdict; false when the port
    // itself failed.
    bool confirmation(Reply &reply, bool tcp, QByteArray &bytes);
    void setTimeouts(int waitMs);
    int replyWaitMs() const { return m_p.timeoutMs + m_roundTripMs; }
    void closeContext();

    LineParams m_p;
    _modbus *m_ctx = nullptr;
    int m_roundTripMs = 0; // a gateway's, measured at connect
    PortSystem::ErrorCode m_err; // the error of the last failure, with its table
};

// libmodbus opens and sets the serial line; where the system lets us see
// the device's bytes, they are read and judged by time here (RtuStream),
// otherwise libmodbus frames the replies.
class RtuTransport : public ModbusTransport {
public:
    using ModbusTransport::ModbusTransport;
    LinkResult open() override;
    QByteArray drain() override;
    bool send(const Rtu::Request &request) override;
    bool receive(const Rtu::Request &request, Reply &reply) override;
    bool passOverLate(LateReply &late) override;
    void setStation(int station) override;

private:
    PortSystem::PortLock m_lock;
    std::unique_ptr<RtuStream> m_stream;
    bool m_failedAtDrain = false; // the port failed while the line settled: the request does not go out
};

class ModbusTcpTransport : public ModbusTransport {
public:
    using ModbusTransport::ModbusTransport;
    LinkResult open() override;
    QByteArray shown(const Rtu::Request &request) const override { return request.pdu(); }
    bool send(const Rtu::Request &request) override;
    bool receive(const Rtu::Request &request, Reply &reply) override;
    bool line() const override { return false; }
    bool numbered() const override { return true; }
    bool passOverLate(LateReply &late) override
    {
        late = LateReply();
        return true;
    }

private:
    quint16 m_tid = 0; // the transaction identifier of the last request
};

} // namespace Cli
