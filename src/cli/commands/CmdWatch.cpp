// vk83ctl watch: the temperatures logged until a count or Ctrl-C, and
// published, and the line served; this wires the gateway (src/bridge).
#include "Console.h"
#include "Gateway.h"
#include "LineChoice.h"
#include "MqttOptions.h"
#include "MqttSide.h"
#include "NetAddress.h"
#include "Printer.h"
#include "Sockets.h"

using Module::Register;

namespace Cli {

namespace {

// --serve [HOST:]PORT: loopback unless a host is given. An error text.
QString parseServe(const QString &text, QString &host, int &port)
{
    host = QStringLiteral("127.0.0.1");
    QString p = text;
    // The last colon splits host from port, so a bracketed IPv6 host keeps its own: "[::1]:1502"
    // gives host "::1" and port 1502.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        p = text.mid(colon + 1);
    }
    // Port 0 passes. Text with nothing after the colon fails in toInt, and ":1502" is refused for
    // its empty host.
    bool ok = false;
    port = p.toInt(&ok);
    if (!ok || port < 0 || port > 65535 || host.isEmpty())
        return QStringLiteral("--serve %1: expected [HOST:]PORT, e.g. 1502 or 0.0.0.0:1502").arg(text);
    return QString();
}

} // namespace

// The options are checked before setUpLine, so a usage error ends the command before the line is
// touched. After that the link moves into the gateway's setup, and every later exit comes from the
// Bridge calls.
int cmdWatch(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("watch takes no fields: it reads ch1, ch2 and module_temp"));
    if (c.o.json && c.o.csv)
        return c.fail(ExitUsage, QStringLiteral("--json and --csv exclude each other"));
    MqttTarget target;
    if (const QString e = mqttTargetFromOptions(c.o, target); !e.isEmpty())
        return c.fail(ExitUsage, e);
    Bridge::GatewaySettings settings;
    if (!c.o.serve.isEmpty()) {
        if (const QString e = parseServe(c.o.serve, settings.serveHost, settings.servePort); !e.isEmpty())
            return c.fail(ExitUsage, e);
    } else if (c.o.serveWrites) {
        return c.fail(ExitUsage, QStringLiteral("--serve-writes goes with --serve [HOST:]PORT"));
    }
    // Stays empty without --stations; that emptiness is what tells one module from a line of
    // several further down.
    QList<int> stations;
    if (!c.o.stations.isEmpty()) {
        if (!parseNumberList(c.o.stations, kFirstStation, kLastStation, stations))
            return c.fail(ExitUsage, QStringLiteral("--stations %1: expected a list such as 1-8,12").arg(c.o.stations));
        // Every module on the line answers station 0: their answers collide.
        if (stations.contains(0))
            return c.fail(ExitUsage,
                          QStringLiteral("--stations %1: station 0 reaches every module of a line, and their "
                                         "answers collide: name each station")
                              .arg(c.o.stations));
    }
    if (const int e = setUpLine(c))
        return e;
    // Taken before the single station is appended, since afterwards the list is never empty and
    // every run would count as a line.
    const bool line = !stations.isEmpty();
    if (!line)
        stations << c.line.station;
    const QVector<const Register *> regs{Module::findRegister(QStringLiteral("ch1")),
                                         Module::findRegister(QStringLiteral("ch2")),
                                         Module::findRegister(QStringLiteral("module_temp"))};
    // Asked for once stations is complete, so a single module gets its name too; without --mqtt
    // the list stays empty.
    QStringList names;
    if (!c.o.mqttUrl.isEmpty())
        if (const QString e = watchedModuleNames(c, stations, names); !e.isEmpty())
            return c.fail(ExitUsage, e);
    // From here the gateway has the line: the link goes to it.
    Bridge::Setup setup;
    setup.out = c.env.out;
    setup.err = c.env.err;
    setup.line = c.line;
    // c.link is empty from here on; whatever still needs the module must go through setup.
    setup.link = std::move(c.link);
    setup.makeLink = c.env.makeLink;
    setup.makeMqtt = c.env.makeMqtt;
    // Leaves before the sampler settings and the printer exist: a removal takes no samples.
    if (c.o.haRemove)
        return Bridge::removeDiscovery(setup, target, names, line, regs);
    // Handed on even without --mqtt, then just as constructed. It must outlive runGateway, as
    // finishWatch still needs it.
    Bridge::MqttSide mqtt;
    if (!c.o.mqttUrl.isEmpty()) {
        int exit = ExitOk;
        if (!Bridge::startBridge(setup, target, names, line, regs, mqtt, exit))
            return exit;
    }
    // Seconds to whole milliseconds: 1.5 becomes 1500, and anything under half a millisecond
    // becomes 0.
    settings.sampler.intervalMs = qRound64(c.o.interval * 1000.0);
    // A negative value means the option was not given and takes the default; 0 is kept as 0.
    settings.sampler.moduleIntervalMs =
        qRound64((c.o.moduleInterval < 0 ? kDefaultModuleIntervalS : c.o.moduleInterval) * 1000.0);
    settings.sampler.count = c.o.count;
    settings.sampler.line = line;
    // A local line's waits are its wire's; a network's and one given with
    // --timeout are the link's own.
    settings.sampler.fitWaits = !c.o.timeoutSet && !NetAddress::looksLikeNetwork(c.line.device);
    settings.serveWrites = c.o.serveWrites;
    // Unit 0 is served only when the one module is itself addressed as station 0; on a line it
    // would reach all of them.
    settings.serveUnitZero = !line && c.line.station == 0;
    Bridge::Printer printer(setup, line,
                            c.o.json  ? Bridge::Printer::Json
                            : c.o.csv ? Bridge::Printer::Csv
                                      : Bridge::Printer::Text);
    const int exit = Bridge::runGateway(setup, stations, settings, c.o.quiet ? nullptr : &printer, &mqtt);
    return Bridge::finishWatch(setup, mqtt, exit);
}

void requestStop()
{
    // The flag goes first: a loop woken before it was set could find no stop asked for and go back
    // to waiting.
    setStopRequested();
    Sockets::wake();
}

} // namespace Cli
