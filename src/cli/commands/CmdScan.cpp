// vk83ctl ports and scan: the port numbering, and modules found on it.
#include "LineChoice.h"
#include "Output.h"
#include "RegisterIO.h"
#include "LineTiming.h"
#include "Link.h"
#include "ModbusTransport.h"
#include "NetAddress.h"
#include "PortMap.h"
#include "PortSystem.h"
#include "SettingsStore.h"

#include <QDir>
#include <QJsonArray>

using Module::Register;

namespace Cli {

namespace {

// How the window sees the port: a network port is listed without
// connecting (its open says why it fails), a serial port when it opens now
// (the line's set-up taken), a network port well formed or not; one that another program holds is not, and
// ports says so, with the holder where the system names it.
struct PortState {
    bool listed = false;
    QString held; // "held by process 4242 (vk83tool)", "held by another program"
};

PortState windowView(const QString &device)
{
    if (NetAddress::looksLikeNetwork(device))
        return {true, QString()};
    {
        PortSystem::PortLock lock;
        PortProblem busy;
        if (!lock.take(device, busy))
            return {false, busy.holderPid > 0 ? QStringLiteral("held by process %1%2")
                                                    .arg(busy.holderPid)
                                                    .arg(busy.holderName.isEmpty() ? QString()
                                                                                   : QStringLiteral(" (%1)").arg(busy.holderName))
                                              : QStringLiteral("held by another program")};
    }
    LineParams p;
    p.port = device;
    p.device = device;
    RtuTransport port(p);
    const LinkResult r = port.open();
    if (r.ok())
        return {true, QString()};
    return {false, r.message.contains(QLatin1String(": busy")) ? QStringLiteral("held by another program") : QString()};
}

QString entryProblemText(const PortMap::EntryProblem &p)
{
    switch (p.kind) {
    case PortMap::EntryProblem::Unreadable: return QStringLiteral("not of the form COMn=device");
    case PortMap::EntryProblem::NotAPort: return QStringLiteral("the port must be COM1 to COM%1").arg(PortMap::lastPort());
    case PortMap::EntryProblem::NoDevice: return QStringLiteral("no device");
    case PortMap::EntryProblem::BadAddress: return QStringLiteral("bad address: %1").arg(p.detail);
    }
    return QString();
}

} // namespace

int cmdPorts(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("ports takes no arguments"));
    PortMap map;
    map.rebuild();
    const QString remembered = rememberedPort();
    QJsonArray list;
    QVector<QStringList> rows;
    for (const PortMap::EntryProblem &p : PortMap::entryProblems())
        c.warn(QStringLiteral("%1: [Ports] entry ignored: %2 (%3)")
                   .arg(QDir::toNativeSeparators(SettingsStore::filePath()), p.entry, entryProblemText(p)));
    for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it) {
        const PortState state = windowView(it.value());
        if (!state.listed && state.held.isEmpty())
            continue;
        const QString name = PortMap::portName(it.key());
        QJsonObject entry{{QStringLiteral("name"), name},
                          {QStringLiteral("device"), it.value()},
                          {QStringLiteral("remembered"), name == remembered}};
        QStringList row{name, it.value()};
        if (!state.held.isEmpty()) {
            entry.insert(QStringLiteral("held"), state.held);
            row << QStringLiteral("(%1)").arg(state.held);
        }
        if (name == remembered)
            row << QStringLiteral("(remembered)");
        list << entry;
        rows << row;
    }
    if (c.o.json)
        printJson(c, QJsonObject{{QStringLiteral("ports"), list}});
    else
        printTable(c, rows);
    return ExitOk;
}

namespace {

// The probe: a read of random_id (8 bytes) and its reply (7 bytes).
constexpr int kProbeBytes = 8 + 7;

template <typename T> void appendOnce(QList<T> &list, const T &value)
{
    if (!list.contains(value))
        list << value;
}

} // namespace

int cmdScan(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("scan takes no arguments (use --ports, --rates, --stations)"));
    // Ports: the list given, else every port the window numbers. Each is
    // tried once, however often it is named.
    QStringList ports;
    const bool named = !c.o.ports.isEmpty() || !c.o.port.isEmpty();
    if (!c.o.ports.isEmpty()) {
        for (const QString &p : c.o.ports.split(QLatin1Char(','), Qt::SkipEmptyParts))
            appendOnce(ports, p.trimmed());
    } else if (!c.o.port.isEmpty()) {
        ports << c.o.port;
    } else {
        PortMap map;
        map.rebuild();
        for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it)
            ports << PortMap::portName(it.key());
    }
    QList<int> rates;
    if (!c.o.rates.isEmpty()) {
        for (const QString &r : c.o.rates.split(QLatin1Char(','))) {
            bool ok = false;
            const int rate = r.trimmed().toInt(&ok);
            if (!ok || !rateUsable(rate))
                return c.fail(ExitUsage, QStringLiteral("--rates: %1 is no rate the line can run at").arg(r));
            appendOnce(rates, rate);
        }
    } else if (c.o.baud) {
        // As read refuses it: a rate the line cannot run at would be scanned
        // at another one and the module reported at the wrong rate.
        if (!rateUsable(c.o.baud))
            return c.fail(ExitUsage, QStringLiteral("-b %1: the serial line cannot run at this rate").arg(c.o.baud));
        rates << c.o.baud;
    } else {
        // The module's rates, the common ones first.
        rates = Module::scanRates();
    }
    QList<int> stations{c.o.station};
    const bool inventory = !c.o.stations.isEmpty();
    if (inventory && !parseNumberList(c.o.stations, kFirstStation, kLastStation, stations))
        return c.fail(ExitUsage, QStringLiteral("--stations %1: expected a list such as 1-247 or 1,5,9").arg(c.o.stations));
    if (ports.isEmpty())
        return c.fail(ExitPort, QStringLiteral("scan: no serial ports here"));

    // The frame log of -v tells how far the scan is by itself.
    ProgressLine progress(c.o.verbose ? nullptr : c.env.progress, ports.size() * rates.size() * stations.size());
    const int triesPerPort = rates.size() * stations.size();
    auto warn = [&](const QString &message) {
        progress.clear();
        c.warn(message);
    };
    QJsonArray found;
    QVector<QStringList> rows;
    QStringList devices; // those scanned, as two names may be one device
    int opened = 0;
    int lastPortError = ExitOk;
    for (const QString &port : ports) {
        QString device, error;
        if (!resolvePort(port, device, error)) {
            warn(error);
            lastPortError = ExitPort;
            progress.skip(triesPerPort);
            continue;
        }
        if (named) {
            progress.clear();
            const int refused = checkTransportOptions(c, device);
            if (refused != ExitOk)
                return refused;
        }
        if (devices.contains(device)) {
            progress.skip(triesPerPort);
            continue;
        }
        devices << device;
        bool portOk = true;
        int tried = 0;
        // A raw server's or a gateway's line runs at the rate set on it:
        // nothing here changes it, so the port is tried once.
        const bool rateFixed = NetAddress::parse(device).rateFixed();
        for (int rate : rates) {
            if (rateFixed && rate != rates.first())
                break;
            LineParams p;
            p.port = port;
            p.device = device;
            p.baud = rate;
            p.parity = c.o.parity;
            p.stopBits = c.o.stopBits;
            // Long enough for the request and a reply at this rate; a network
            // port's own delays are unknown until it is connected, so it
            // gets the reply timeout of every other command (the link adds
            // the round trip it measures).
            const qint64 wireMs = LineTiming::wireMicroseconds(kProbeBytes, characterBits(p), rate) / 1000;
            p.timeoutMs = c.o.timeoutSet                          ? c.o.timeoutMs
                          : NetAddress::looksLikeNetwork(device) ? kDefaultTimeoutMs
                                                                 : kProbeSlackMs + static_cast<int>(wireMs);
            p.retries = 0;
            p.rs485 = c.o.rs485;
            p.verbose = c.o.verbose;
            std::unique_ptr<Link> link = c.env.makeLink(p);
            bool any = false;
            for (int station : stations) {
                progress.trying(port, device, rate, station);
                ++tried;
                link->setStation(station);
                QVector<quint16> v;
                const LinkResult r = link->read(Module::Reg::RandomId, 1, v);
                if (r.exit == ExitPort && r.settingRefused) {
                    // A rate the server would not set is not tried; the
                    // others still are.
                    if (named || c.o.verbose)
                        warn(r.message);
                    break;
                }
                if (r.exit == ExitPort) {
                    // Ports found on the system that cannot be opened are
                    // passed over quietly, as the window leaves them out.
                    if (named || c.o.verbose)
                        warn(r.message);
                    lastPortError = ExitPort;
                    portOk = false;
                    break;
                }
                if (r.exit == ExitNoReply)
                    continue;
                any = true;
                QJsonObject m{{QStringLiteral("port"), port},
                              {QStringLiteral("device"), device},
                              {QStringLiteral("baud"), rateFixed ? QJsonValue(QJsonValue::Null) : QJsonValue(rate)},
                              {QStringLiteral("station"), station}};
                QStringList row{port, device, rateFixed ? QStringLiteral("(server's rate)") : QString::number(rate),
                                QStringLiteral("station %1").arg(station)};
                if (r.ok()) {
                    m.insert(QStringLiteral("random_id"), v.value(0));
                    row << QStringLiteral("random_id %1").arg(v.value(0));
                } else {
                    // An exception is an answer too: something lives there.
                    m.insert(QStringLiteral("random_id"), QJsonValue(QJsonValue::Null));
                    m.insert(QStringLiteral("error"), r.message);
                    row << r.message;
                }
                found << m;
                rows << row;
            }
            if (!portOk)
                break;
            if (any && !inventory)
                break; // one module per port at its one station: found
        }
        progress.skip(triesPerPort - tried);
        if (portOk)
            ++opened;
    }
    progress.clear();
    if (c.o.json)
        printJson(c, QJsonObject{{QStringLiteral("modules"), found}});
    else
        printTable(c, rows);
    if (!found.isEmpty())
        return ExitOk;
    if (opened == 0 && lastPortError)
        return named || c.o.verbose ? lastPortError
                                    : c.fail(lastPortError, QStringLiteral("scan: no port could be opened (-v names each)"));
    return c.fail(ExitNoReply, QStringLiteral("scan: no module answered"));
}

} // namespace Cli
