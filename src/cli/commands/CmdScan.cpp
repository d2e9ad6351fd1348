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
            return {false,
                    busy.holderPid > 0
                        ? QStringLiteral("held by process %1%2")
                              .arg(busy.holderPid)
                              .arg(busy.holderName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(busy.holderName))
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
    case PortMap::EntryProblem::NotAPort:
        return QStringLiteral("the port must be COM1 to COM%1").arg(PortMap::lastPort());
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

// Ports: the list given, else every port the window numbers. Each is tried
// once, however often it is named.
QStringList portsToTry(const Options &o)
{
    QStringList ports;
    if (!o.ports.isEmpty()) {
        for (const QString &p : o.ports.split(QLatin1Char(','), Qt::SkipEmptyParts))
            appendOnce(ports, p.trimmed());
    } else if (!o.port.isEmpty()) {
        ports << o.port;
    } else {
        PortMap map;
        map.rebuild();
        for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it)
            ports << PortMap::portName(it.key());
    }
    return ports;
}

// Rates: the list given, else -b, else the module's; an exit code when one
// is refused.
int ratesToTry(Context &c, QList<int> &rates)
{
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
    return ExitOk;
}

// The line for one probe at one rate.
LineParams probeLine(const Options &o, const QString &port, const QString &device, int rate)
{
    LineParams p;
    p.port = port;
    p.device = device;
    p.baud = rate;
    p.parity = o.parity;
    p.stopBits = o.stopBits;
    // Long enough for the request and a reply at this rate; a network
    // port's own delays are unknown until it is connected, so it
    // gets the reply timeout of every other command (the link adds
    // the round trip it measures).
    const qint64 wireMs = LineTiming::wireMicroseconds(kProbeBytes, characterBits(p), rate) / 1000;
    p.timeoutMs = o.timeoutSet                           ? o.timeoutMs
                  : NetAddress::looksLikeNetwork(device) ? kDefaultTimeoutMs
                                                         : kProbeSlackMs + static_cast<int>(wireMs);
    p.retries = 0;
    p.rs485 = o.rs485;
    p.verbose = o.verbose;
    return p;
}

// One scan over ports × rates × stations: what answered, and how the ports
// that did not open end it.
class Scan {
public:
    Scan(Context &c, const QStringList &ports, const QList<int> &rates, const QList<int> &stations, bool named)
        : m_c(c), m_ports(ports), m_rates(rates), m_stations(stations), m_named(named),
          m_inventory(!c.o.stations.isEmpty()),
          // The frame log of -v tells how far the scan is by itself.
          m_progress(c.o.verbose ? nullptr : c.env.progress, ports.size() * rates.size() * stations.size())
    {
    }

    int run()
    {
        for (const QString &port : m_ports)
            if (const int refused = scanPort(port))
                return refused;
        return report();
    }

private:
    enum class Probed { Nothing, Found, PortFailed };

    int triesPerPort() const { return m_rates.size() * m_stations.size(); }
    // Loud for ports asked for by name or under -v only.
    bool loud() const { return m_named || m_c.o.verbose; }

    void warn(const QString &message)
    {
        m_progress.clear();
        m_c.warn(message);
    }

    // ExitOk, or the exit of a named port's options refused.
    int scanPort(const QString &port)
    {
        QString device, error;
        if (!resolvePort(port, device, error)) {
            warn(error);
            m_lastPortError = ExitPort;
            m_progress.skip(triesPerPort());
            return ExitOk;
        }
        if (m_named) {
            m_progress.clear();
            if (const int refused = checkTransportOptions(m_c, device))
                return refused;
        }
        // Two names may be one device.
        if (m_devices.contains(device)) {
            m_progress.skip(triesPerPort());
            return ExitOk;
        }
        m_devices << device;
        bool portOk = true;
        m_tried = 0;
        // A raw server's or a gateway's line runs at the rate set on it:
        // nothing here changes it, so the port is tried once.
        const bool rateFixed = NetAddress::parse(device).rateFixed();
        for (int rate : m_rates) {
            if (rateFixed && rate != m_rates.first())
                break;
            const Probed probed = probeRate(port, device, rate, rateFixed);
            if (probed == Probed::PortFailed) {
                portOk = false;
                break;
            }
            if (probed == Probed::Found && !m_inventory)
                break; // one module per port at its one station: found
        }
        m_progress.skip(triesPerPort() - m_tried);
        if (portOk)
            ++m_opened;
        return ExitOk;
    }

    // The probe at each station at one rate.
    Probed probeRate(const QString &port, const QString &device, int rate, bool rateFixed)
    {
        std::unique_ptr<Link> link = m_c.env.makeLink(probeLine(m_c.o, port, device, rate));
        Probed probed = Probed::Nothing;
        for (int station : m_stations) {
            m_progress.trying(port, device, rate, station);
            ++m_tried;
            link->setStation(station);
            QVector<quint16> v;
            const LinkResult r = link->read(Module::Reg::RandomId, 1, v);
            if (r.exit == ExitPort && r.settingRefused) {
                // A rate the server would not set is not tried; the
                // others still are.
                if (loud())
                    warn(r.message);
                break;
            }
            if (r.exit == ExitPort) {
                // Ports found on the system that cannot be opened are
                // passed over quietly, as the window leaves them out.
                if (loud())
                    warn(r.message);
                m_lastPortError = ExitPort;
                return Probed::PortFailed;
            }
            if (r.exit == ExitNoReply)
                continue;
            probed = Probed::Found;
            record(port, device, rateFixed ? std::nullopt : std::optional<int>(rate), station, r, v.value(0));
        }
        return probed;
    }

    // A module found; rate: none where the server's rate is the line's.
    void record(const QString &port, const QString &device, std::optional<int> rate, int station, const LinkResult &r,
                quint16 randomId)
    {
        QJsonObject m{{QStringLiteral("port"), port},
                      {QStringLiteral("device"), device},
                      {QStringLiteral("baud"), rate ? QJsonValue(*rate) : QJsonValue(QJsonValue::Null)},
                      {QStringLiteral("station"), station}};
        QStringList row{port, device, rate ? QString::number(*rate) : QStringLiteral("(server's rate)"),
                        QStringLiteral("station %1").arg(station)};
        if (r.ok()) {
            m.insert(QStringLiteral("random_id"), randomId);
            row << QStringLiteral("random_id %1").arg(randomId);
        } else {
            // An exception is an answer too: something lives there.
            m.insert(QStringLiteral("random_id"), QJsonValue(QJsonValue::Null));
            m.insert(QStringLiteral("error"), r.message);
            row << r.message;
        }
        m_found << m;
        m_rows << row;
    }

    int report()
    {
        m_progress.clear();
        if (m_c.o.json)
            printJson(m_c, QJsonObject{{QStringLiteral("modules"), m_found}});
        else
            printTable(m_c, m_rows);
        if (!m_found.isEmpty())
            return ExitOk;
        if (m_opened == 0 && m_lastPortError)
            return loud() ? m_lastPortError
                          : m_c.fail(m_lastPortError, QStringLiteral("scan: no port could be opened (-v names each)"));
        return m_c.fail(ExitNoReply, QStringLiteral("scan: no module answered"));
    }

    Context &m_c;
    const QStringList m_ports;
    const QList<int> m_rates;
    const QList<int> m_stations;
    const bool m_named;
    const bool m_inventory;
    ProgressLine m_progress;
    QJsonArray m_found;
    QVector<QStringList> m_rows;
    QStringList m_devices; // those scanned
    int m_tried = 0;       // on the port being scanned
    int m_opened = 0;
    int m_lastPortError = ExitOk;
};

} // namespace

int cmdScan(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("scan takes no arguments (use --ports, --rates, --stations)"));
    const QStringList ports = portsToTry(c.o);
    const bool named = !c.o.ports.isEmpty() || !c.o.port.isEmpty();
    QList<int> rates;
    if (const int e = ratesToTry(c, rates))
        return e;
    QList<int> stations{c.o.station};
    if (!c.o.stations.isEmpty() && !parseNumberList(c.o.stations, kFirstStation, kLastStation, stations))
        return c.fail(ExitUsage,
                      QStringLiteral("--stations %1: expected a list such as 1-247 or 1,5,9").arg(c.o.stations));
    if (ports.isEmpty())
        return c.fail(ExitPort, QStringLiteral("scan: no serial ports here"));
    return Scan(c, ports, rates, stations, named).run();
}

} // namespace Cli
