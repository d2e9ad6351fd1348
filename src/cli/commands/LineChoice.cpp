/*
 * Settles which device, rate, framing and station a command talks to and gives its context a link
 * for them. setUpLine leads: it takes the port from the options or from what the window remembers,
 * resolvePort turns it into a device, and checkTransportOptions refuses or warns about serial
 * options that don't suit a network port. The rest of the line is then filled in and the link made
 * from it last, wrapped so that a busy port can name the watch serving it. Each failure returns an
 * exit code with one message, before any link exists.
 */
#include "LineChoice.h"

#include "Link.h"
#include "NetAddress.h"
#include "NetScheme.h"
#include "PortMap.h"
#include "RememberedLine.h"
#include "ServedNote.h"
#include "SettingsStore.h"

#include <QRegularExpression>

namespace Cli {

namespace {

// A port held by a watch that serves its line: its busy message says where
// the line is served, so that the command can go through it instead.
class ServedHintLink : public Link {
public:
    // Takes over the wrapped link; device is kept only to look up who serves it when a call fails.
    ServedHintLink(std::unique_ptr<Link> link, QString device) : m_link(std::move(link)), m_device(std::move(device)) {}
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override
    {
        return hinted(m_link->read(address, count, values));
    }
    LinkResult write(quint16 address, quint16 value) override { return hinted(m_link->write(address, value)); }
    void setStation(int station) override { m_link->setStation(station); }
    void setRetries(int retries) override { m_link->setRetries(retries); }
    void setReplyWait(int ms) override { m_link->setReplyWait(ms); }

private:
    // Changes only the message, so callers see the same exit code with or without the hint.
    LinkResult hinted(LinkResult r) const
    {
        if (r.exit != ExitPort)
            return r;
        // Depends on the wording of the link's busy message: "held by process 4711" gives process
        // 4711 to the lookup. If that wording changes, the hint silently disappears.
        static const QRegularExpression heldBy(QStringLiteral("held by process (\\d+)"));
        const QRegularExpressionMatch m = heldBy.match(r.message);
        if (!m.hasMatch())
            return r;
        const QString url = Bridge::ServedNote::servedAt(m_device, m.captured(1).toLongLong());
        if (!url.isEmpty())
            r.message += QStringLiteral(", which serves the line: use -p %1").arg(url);
        return r;
    }
    std::unique_ptr<Link> m_link;
    QString m_device;
};

} // namespace

// The port number the window remembers, as "COMn"; empty when none.
QString rememberedPort()
{
    const int n = RememberedLine::port();
    return n >= 1 ? PortMap::portName(n) : QString();
}

// A remembered rate the serial line can't run at gives way to the default instead of failing the
// command. setUpLine passes -1 when it has no port number.
int rememberedRate(int port)
{
    const int rate = RememberedLine::rateFor(port);
    return rateUsable(rate) ? rate : RememberedLine::kDefaultRate;
}

bool resolvePort(const QString &text, QString &device, QString &error, int *number)
{
    // A path needs the port listing only when its number is asked for.
    if (PortMap::portNumber(text) < 0 && !number) {
        device = text;
        return true;
    }
    PortMap map;
    map.rebuild();
    const PortMap::Named named = map.resolve(text);
    device = named.device;
    // Set before the device is checked, so the caller gets the number on failure too.
    if (number)
        *number = named.number;
    if (device.isEmpty()) {
        error = QStringLiteral("port %1: no such port (no Ports/%2 entry in %3 and no serial device numbered so)")
                    .arg(text.toUpper(), PortMap::portName(named.number), SettingsStore::filePath());
        return false;
    }
    return true;
}

int checkTransportOptions(Context &c, const QString &device)
{
    if (!NetAddress::looksLikeNetwork(device))
        return ExitOk;
    QString why;
    const NetAddress a = NetAddress::parse(device, &why);
    if (!a.isNetwork())
        return c.fail(ExitUsage, QStringLiteral("port %1 (expected %2)").arg(why, NetScheme::forms()));
    if (c.o.rs485)
        return c.fail(ExitUsage,
                      QStringLiteral("--rs485 switches a local serial port; %1 is a network port").arg(device));
    // Only a rate or framing given on the command line counts here; a remembered rate brings
    // neither warning nor refusal.
    if (!c.o.baud && !c.o.framingSet)
        return ExitOk;
    const QString note = QLatin1String(a.scheme->lineOptionsNote);
    // The scheme decides: with Ours the options apply, with Server they bring a warning and the
    // command goes on, with None it ends as a usage error.
    switch (a.scheme->line) {
    case NetScheme::Line::Ours: break;
    case NetScheme::Line::Server: c.warn(note.arg(device)); break;
    case NetScheme::Line::None: return c.fail(ExitUsage, note.arg(device));
    }
    return ExitOk;
}

int setUpLine(Context &c)
{
    QString port = c.o.port;
    if (port.isEmpty())
        port = rememberedPort();
    if (port.isEmpty())
        return c.fail(ExitUsage,
                      QStringLiteral("no port given and none remembered by the window: use -p COMn or -p PATH"));
    QString error;
    int number = -1;
    c.line.port = port;
    // Which number a path has matters only when a remembered rate could
    // apply to it; finding out lists every serial device of the system.
    const bool rateMatters =
        !c.o.baud && RememberedLine::rateFor(RememberedLine::port()) != RememberedLine::kDefaultRate;
    if (!resolvePort(port, c.line.device, error, rateMatters ? &number : nullptr))
        return c.fail(ExitPort, error);
    const int refused = checkTransportOptions(c, c.line.device);
    if (refused != ExitOk)
        return refused;
    // A baud of 0 means that none was given.
    c.line.baud = c.o.baud ? c.o.baud : rememberedRate(number);
    if (!rateUsable(c.line.baud))
        return c.fail(ExitUsage, QStringLiteral("-b %1: the serial line cannot run at this rate").arg(c.line.baud));
    c.line.parity = c.o.parity;
    c.line.stopBits = c.o.stopBits;
    c.line.station = c.o.station;
    // A gateway's entry names the unit its module answers at.
    const NetAddress gateway = NetAddress::parse(c.line.device);
    // A station given as an option wins over the unit in the gateway's address.
    if (!c.o.stationSet && gateway.unitGiven)
        c.line.station = gateway.unit;
    c.line.timeoutMs = c.o.timeoutMs;
    c.line.retries = c.o.retries;
    c.line.rs485 = c.o.rs485;
    c.line.verbose = c.o.verbose;
    c.line.stopped = stopRequested;
    // Must stay behind the assignments above, because makeLink is handed c.line as it is now.
    c.link = std::make_unique<ServedHintLink>(c.env.makeLink(c.line), c.line.device);
    return ExitOk;
}

} // namespace Cli
