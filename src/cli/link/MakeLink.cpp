#include "Link.h"

#include "ModbusTransport.h"
#include "ModuleLoader.h"
#include "NetAddress.h"
#include "NetScheme.h"

namespace Cli {

namespace {

// A link that could not be made: every exchange says why.
class MissingLink : public Link {
public:
    explicit MissingLink(QString why) : m_why(std::move(why)) {}
    LinkResult read(quint16, int, QVector<quint16> &) override { return {ExitPort, m_why}; }
    LinkResult write(quint16, quint16) override { return {ExitPort, m_why}; }
    void setStation(int) override {}

private:
    QString m_why;
};

using MakeNetTransport = Transport *(*)(const LineParams &);

// The transport to serial device servers (vk83ctl-net).
MakeNetTransport netTransportMaker(QString &why)
{
    static MakeNetTransport make = nullptr;
    if (!make)
        make = reinterpret_cast<MakeNetTransport>(moduleSymbol("vk83ctl-net", "vk83ctlNetTransport", why));
    return make;
}

} // namespace

std::unique_ptr<Link> makeLink(const LineParams &p)
{
    const NetAddress a = NetAddress::parse(p.device);
    std::unique_ptr<Transport> transport;
    if (!a.isNetwork()) {
        transport = std::make_unique<RtuTransport>(p);
    } else if (a.scheme->carrier == NetScheme::Carrier::SerialServer) {
        QString why;
        const MakeNetTransport make = netTransportMaker(why);
        if (!make)
            return std::make_unique<MissingLink>(
                QStringLiteral("port %1: the module for network ports (vk83ctl-net) does not load: %2")
                    .arg(p.device, why));
        transport.reset(make(p));
    } else {
        transport = std::make_unique<ModbusTcpTransport>(p);
    }
    return std::make_unique<ExchangeLink>(p, std::move(transport));
}

} // namespace Cli
