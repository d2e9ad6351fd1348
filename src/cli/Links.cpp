#include "Link.h"

#include "ModbusLink.h"
#include "NetAddress.h"
#include "NetLink.h"

namespace Cli {

std::unique_ptr<Link> makeLink(const LineParams &p)
{
    const NetAddress a = NetAddress::parse(p.device);
    if (a.kind == NetAddress::Raw || a.kind == NetAddress::Rfc2217)
        return std::make_unique<NetLink>(p);
    return std::make_unique<ModbusLink>(p);
}

} // namespace Cli
