#include "BaudTable.h"

QVector<QString> BaudRateTable;
QVector<qint16> BaudCodeTable;

namespace {
bool tablesReady = false;
} // namespace

const QVector<LineRate> &lineRates()
{
    constexpr bool kModule = true, kHostOnly = false, kNotInLibmodbus = false;
    using H = HostUse;
    static const QVector<LineRate> rates{
        {50, H::Open, kHostOnly, kNotInLibmodbus},
        {75, H::Open, kHostOnly, kNotInLibmodbus},
        {110, H::Open, kHostOnly},
        {134, H::Open, kHostOnly, kNotInLibmodbus},
        {150, H::Open, kHostOnly, kNotInLibmodbus},
        {300, H::Open, kModule},
        {600, H::Open, kModule},
        {1200, H::Open, kModule},
        {1800, H::Open, kHostOnly, kNotInLibmodbus},
        {2400, H::Open, kModule},
        {4800, H::Open, kModule},
        {7200, H::Open, kHostOnly, kNotInLibmodbus},
        {9600, H::Open, kModule},
        {19200, H::Open, kModule},
        {38400, H::Open, kModule},
        {43000, H::Never, kModule},
        {56000, H::ModuleOnly, kModule},
        {57600, H::Open, kModule},
        {115200, H::Open, kModule},
        {230400, H::Open, kHostOnly},
        {460800, H::Open, kHostOnly},
        {921600, H::Open, kHostOnly},
    };
    return rates;
}

void InitTables()
{
    if (tablesReady)
        return;
    tablesReady = true;
    BaudRateTable.clear();
    BaudCodeTable.clear();
    for (const LineRate &r : lineRates()) {
        if (r.host != HostUse::Open)
            continue;
        BaudCodeTable.append(static_cast<qint16>(BaudRateTable.size()));
        BaudRateTable.append(QString::number(r.bps));
    }
}

qint32 BaudToCode(qint32 Baudrate)
{
    InitTables();
    for (int i = 0; i < BaudRateTable.size(); ++i) {
        if (BaudRateTable[i].toLongLong() == Baudrate)
            return BaudCodeTable[i];
    }
    return -1;
}

qint32 CodeToBaud(int code)
{
    int next = 0;
    for (const LineRate &r : lineRates())
        if (r.host == HostUse::Open && next++ == code)
            return r.bps;
    return 0;
}
