#include "NetScheme.h"

#include <QStringList>
#include <iterator>

namespace {
using Line = NetScheme::Line;
using Carrier = NetScheme::Carrier;

const NetScheme kSchemes[] = {
    {"tcp://", NetAddress::Raw, "tcp://HOST:PORT", 0, false, true, Line::Server,
     "%1: the server runs the line as it is set there; -b, --parity and --stop-bits change nothing",
     Carrier::SerialServer,
     "a server's raw TCP port: RTU frames pass unchanged, the line runs as it is set on the server (-b, --parity "
     "and --stop-bits change nothing there and are warned about)",
     "tcp://192.168.1.50:4001"},
    {"rfc2217://", NetAddress::Rfc2217, "rfc2217://HOST:PORT", 0, false, true, Line::Ours, nullptr,
     Carrier::SerialServer,
     "a server's RFC 2217 port: -b, --parity and --stop-bits are set on the server, and a server that sets "
     "something else fails the open (exit 2)",
     "rfc2217://moxa-3.plant:4002"},
    {"modbus-tcp://", NetAddress::ModbusTcp, "modbus-tcp://HOST[:PORT][/UNIT]", NetAddress::kModbusTcpPort, true, false,
     Line::None, "-b, --parity and --stop-bits set a serial line; the Modbus TCP gateway %1 runs its own",
     Carrier::Gateway,
     "a Modbus TCP gateway (port {port} by default); the station is its unit identifier (-a, else UNIT, else "
     "{unit}); line options are refused (exit 1)",
     "modbus-tcp://[fe80::1]:1502/3"},
};

// "a", "a or b", "a, b or c"
QString orList(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return QStringLiteral("%1 or %2").arg(items.mid(0, items.size() - 1).join(QStringLiteral(", ")), items.last());
}
} // namespace

NetScheme::Rows NetScheme::all()
{
    return {std::begin(kSchemes), std::end(kSchemes)};
}

const NetScheme *NetScheme::find(const QString &text)
{
    const QString t = text.trimmed();
    for (const NetScheme &s : kSchemes)
        if (t.startsWith(QLatin1String(s.prefix), Qt::CaseInsensitive))
            return &s;
    return nullptr;
}

QString NetScheme::helpLine() const
{
    QString text = QLatin1String(help);
    text.replace(QLatin1String("{port}"), QString::number(defaultPort));
    text.replace(QLatin1String("{unit}"), QString::number(NetAddress::kDefaultUnit));
    return text;
}

QString NetScheme::forms()
{
    QStringList all;
    for (const NetScheme &s : kSchemes)
        all << QLatin1String(s.form);
    return orList(all);
}

QString NetScheme::linePrefixes()
{
    QStringList ours;
    for (const NetScheme &s : kSchemes)
        if (s.line == Line::Ours)
            ours << QLatin1String(s.prefix);
    return orList(ours);
}
