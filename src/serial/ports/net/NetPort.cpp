#include "NetPort.h"

#include "ModbusTcpPort.h"
#include "NetAddress.h"
#include "RawTcpPort.h"
#include "Rfc2217Port.h"

#include <algorithm>

std::unique_ptr<NetPort> NetPort::make(const NetAddress &address)
{
    switch (address.kind) {
    case NetAddress::Raw: return std::make_unique<RawTcpPort>();
    case NetAddress::Rfc2217: return std::make_unique<Rfc2217Port>(address);
    case NetAddress::ModbusTcp: return std::make_unique<ModbusTcpPort>(address.unit);
    case NetAddress::None: break;
    }
    return nullptr;
}

int NetPort::takeFront(QByteArray &data, char *buf, int len)
{
    const int n = std::min(len, static_cast<int>(data.size()));
    if (n > 0) {
        std::copy(data.constData(), data.constData() + n, buf);
        data.remove(0, n);
    }
    return n;
}
