#include "Line.h"

#include "ModbusLink.h"
#include "PortMap.h"
#include "RememberedLine.h"
#include "SettingsStore.h"

#include <QRegularExpression>

namespace Cli {

// The port number the window remembers, as "COMn"; empty when none.
QString rememberedPort()
{
    const int n = RememberedLine::port();
    return n >= 1 ? QStringLiteral("COM%1").arg(n) : QString();
}

// The rate the window remembers; 9600 when there is none or libmodbus cannot
// set it.
int rememberedRate()
{
    const int rate = RememberedLine::rate();
    return ModbusLink::rateUsable(rate) ? rate : RememberedLine::kDefaultRate;
}

// COMn through the window's port numbering; a path as it is.
bool resolvePort(const QString &text, QString &device, QString &error)
{
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text.trimmed());
    if (!m.hasMatch()) {
        device = text;
        return true;
    }
    PortMap map;
    map.rebuild();
    device = map.devicePath(m.captured(1).toInt());
    if (device.isEmpty()) {
        error = QStringLiteral("port %1: no such port (no Ports/COM%2 entry in %3 and no serial device numbered so)")
                    .arg(text.toUpper(), m.captured(1), SettingsStore::filePath());
        return false;
    }
    return true;
}

int setUpLine(Context &c)
{
    QString port = c.o.port;
    if (port.isEmpty())
        port = rememberedPort();
    if (port.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("no port given and none remembered by the window: use -p COMn or -p PATH"));
    QString error;
    if (!resolvePort(port, c.line.device, error))
        return c.fail(ExitPort, error);
    c.line.baud = c.o.baud ? c.o.baud : rememberedRate();
    if (!ModbusLink::rateUsable(c.line.baud))
        return c.fail(ExitUsage, QStringLiteral("-b %1: the serial line cannot run at this rate").arg(c.line.baud));
    c.line.parity = c.o.parity;
    c.line.stopBits = c.o.stopBits;
    c.line.station = c.o.station;
    c.line.timeoutMs = c.o.timeoutMs;
    c.line.retries = c.o.retries;
    c.line.rs485 = c.o.rs485;
    c.line.verbose = c.o.verbose;
    c.link = c.env.makeLink(c.line);
    return ExitOk;
}

} // namespace Cli
