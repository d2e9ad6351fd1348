#pragma once
// The link to a module behind a serial device server: Modbus RTU frames
// (built and checked with the project's frame codec) over a tcp:// or
// rfc2217:// port of the network serial library. libmodbus has no RTU over
// TCP; its behaviour is kept: response timeout, retries after a silent or
// damaged reply, exceptions named.

#include "Link.h"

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
    enum class Reply { Ok, Silent, BadCrc, OtherStation, Invalid, Exception, Lost };
    // Sends pdu to the station and gathers the reply's PDU.
    Reply transact(const QByteArray &pdu, int replyPduSize, QByteArray &replyPdu);
    LinkResult exchange(const QByteArray &pdu, int replyPduSize, QByteArray &replyPdu);

    LineParams m_p;
    std::unique_ptr<NetSerialLib> m_lib;
    bool m_open = false;
};

} // namespace Cli
