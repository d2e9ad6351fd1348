// vk83sim: a simulated VK83 module behind a pseudo-terminal, for tests,
// demos and users without hardware. Prints the device path on stdout and
// lists it as Ports/COMn in the tool's settings file while it runs.

#include "PortMap.h"
#include "SettingsStore.h"
#include "SimLine.h"
#include "SimModbusTcp.h"
#include "SimModule.h"
#include "SimPlug.h"
#include "SimPtyServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFd[2] = {-1, -1};

void onSignal(int sig)
{
    const char c = static_cast<char>(sig);
    // Nothing to do if the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(g_signalFd[0], &c, 1);
}

// "5AA5", "0x5AA5" or "0X5aa5"; nullopt for anything else.
std::optional<quint16> parseHexWord(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || text.isEmpty() || v > 0xFFFF)
        return std::nullopt;
    return static_cast<quint16>(v);
}

// Decimal, or hex with 0x; negative values as 16-bit two's complement.
std::optional<quint16> parseWord(const QString &text)
{
    if (text.trimmed().startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return parseHexWord(text);
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < -32768 || v > 65535)
        return std::nullopt;
    return static_cast<quint16>(v);
}

quint16 debugValue(const QString &key, quint16 fallback)
{
    const QString text = SettingsStore::GetSetting(QStringLiteral("Module"), key);
    if (text.isEmpty())
        return fallback;
    if (const auto v = parseHexWord(text))
        return *v;
    std::fprintf(stderr, "vk83sim: Module/%s=%s is no 16-bit hex value, using %04X\n", qPrintable(key),
                 qPrintable(text), fallback);
    return fallback;
}

// "1-8,12": stations from 0 to 247, each once, in the order given.
std::optional<QList<int>> parseStations(const QString &text)
{
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool okA = false, okB = false;
        const int a = ends.value(0).toInt(&okA);
        const int b = ends.size() == 2 ? ends[1].toInt(&okB) : a;
        if (!okA || (ends.size() == 2 && !okB) || ends.size() > 2 || a < 0 || b > 247 || a > b)
            return std::nullopt;
        for (int v = a; v <= b; ++v)
            if (!out.contains(v))
                out << v;
    }
    return out;
}

int usage(const QString &message)
{
    std::fprintf(stderr, "vk83sim: %s\n", qPrintable(message));
    return 2;
}

// The command line's options, in the order --help lists them.
struct Options {
    // Peers of the field that misbehave in time rather than in shape.
    const QCommandLineOption twice{QStringLiteral("answer-twice"),
                                   QStringLiteral("Send every answer again MS after it, as a repeater or a module "
                                                  "that repeats itself does."),
                                   QStringLiteral("MS")};
    const QCommandLineOption echo{QStringLiteral("echo"),
                                  QStringLiteral("Hand every request back as it comes, before answering, "
                                                 "as a 2-wire RS-485 adapter without echo suppression does.")};
    const QCommandLineOption split{QStringLiteral("split-reply"),
                                   QStringLiteral("Send every answer in two halves MS apart."), QStringLiteral("MS")};

    const QCommandLineOption com{QStringLiteral("com"),
                                 QStringLiteral("Port number to list the device under (default 1)."),
                                 QStringLiteral("N"), QStringLiteral("1")};
    const QCommandLineOption onlyBaud{QStringLiteral("only-baud"),
                                      QStringLiteral("Answer only while the line is set to RATE; silent at any other."),
                                      QStringLiteral("RATE")};
    const QCommandLineOption fault1{QStringLiteral("fault-ch1"), QStringLiteral("CH1 reads the fault value -2048.")};
    const QCommandLineOption fault2{QStringLiteral("fault-ch2"), QStringLiteral("CH2 reads the fault value -2048.")};
    const QCommandLineOption faultModule{QStringLiteral("fault-module"),
                                         QStringLiteral("The module temperature reads the fault value -2048.")};
    const QCommandLineOption noDrift{QStringLiteral("no-drift"),
                                     QStringLiteral("Temperatures stay fixed (CH1 25.3, CH2 24.8, module 29.1).")};
    const QCommandLineOption set{QStringLiteral("set"),
                                 QStringLiteral("Preset a register at start, e.g. 0x0021=300 or 0x28=-5 (repeatable). "
                                                "Presetting a temperature fixes it."),
                                 QStringLiteral("REG=VALUE")};
    const QCommandLineOption delay{QStringLiteral("reply-delay"), QStringLiteral("Wait MS before each answer."),
                                   QStringLiteral("MS"), QStringLiteral("0")};
    const QCommandLineOption misbehave{QStringLiteral("misbehave"),
                                       QStringLiteral("Spoil answers: %1.").arg(misbehaveNames()),
                                       QStringLiteral("MODE"), QStringLiteral("none")};
    const QCommandLineOption misbehaveCount{QStringLiteral("misbehave-count"),
                                            QStringLiteral("Spoil only the first N answers (default 0: all)."),
                                            QStringLiteral("N"), QStringLiteral("0")};
    const QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Log every frame to stderr.")};
    const QCommandLineOption timestamps{QStringLiteral("timestamps"),
                                        QStringLiteral(
                                            "After each answer print \"sent <CLOCK_MONOTONIC us> <hex>\" on stdout.")};
    const QCommandLineOption link{QStringLiteral("link"),
                                  QStringLiteral("Publish the device under this symlink (made again on every start "
                                                 "and re-insert) and list the link instead of the pseudo-terminal. "
                                                 "SIGUSR1 pulls the plug (the device and the link vanish), SIGUSR2 "
                                                 "puts it back."),
                                  QStringLiteral("PATH")};
    const QCommandLineOption ignoreWrites{QStringLiteral("ignore-writes"),
                                          QStringLiteral("Acknowledge writes but keep the old values.")};
    const QCommandLineOption station{QStringLiteral("station"),
                                     QStringLiteral("Station address the module answers at, besides 0 (default 1)."),
                                     QStringLiteral("N")};
    const QCommandLineOption modbusTcp{QStringLiteral("modbus-tcp"),
                                       QStringLiteral("Also answer Modbus TCP on 127.0.0.1:PORT, as a gateway in front "
                                                      "of the module would (unit identifier = station)."),
                                       QStringLiteral("PORT")};
    const QCommandLineOption stations{QStringLiteral("stations"),
                                      QStringLiteral(
                                          "A line of modules, one at each station of LIST (e.g. 1-8,12), each "
                                          "with its own registers and temperatures (CH1 25.3, 26.3, ... by "
                                          "station); station 0 reaches them all and their answers collide. "
                                          "Answers are paced as on a wire."),
                                      QStringLiteral("LIST")};
    const QCommandLineOption silent{QStringLiteral("silent"),
                                    QStringLiteral("The modules at these stations never answer (a cut wire)."),
                                    QStringLiteral("LIST")};
    const QCommandLineOption turnaround{QStringLiteral("turnaround"),
                                        QStringLiteral(
                                            "Pace answers as on a wire: each comes MS after the request's end "
                                            "of frame (3.5 characters of silence) and arrives when its last "
                                            "character would at the line's rate and framing (default 3 with "
                                            "--stations)."),
                                        QStringLiteral("MS")};

    QList<QCommandLineOption> all() const
    {
        return {twice,        echo,    split,     com,       onlyBaud,       fault1,    fault2,     faultModule,
                noDrift,      set,     delay,     misbehave, misbehaveCount, verbose,   timestamps, link,
                ignoreWrites, station, modbusTcp, stations,  silent,         turnaround};
    }
};

// The command line read: --help and unknown options end the program here.
struct CommandLine {
    Options o;
    QCommandLineParser parser;

    explicit CommandLine(const QCoreApplication &app)
    {
        parser.setApplicationDescription(
            QStringLiteral("Simulated VK83 temperature module (Modbus RTU slave) behind a pseudo-terminal.\n"
                           "Prints the device path and lists it as Ports/COMn in the tool's settings while it runs."));
        parser.addHelpOption();
        parser.addOptions(o.all());
        parser.process(app);
    }
    bool isSet(const QCommandLineOption &option) const { return parser.isSet(option); }
    QString value(const QCommandLineOption &option) const { return parser.value(option); }
};

// Everything but the modules' registers: where the device is listed and
// served, and how the modules behave.
struct Setup {
    int com = 1;
    QString link;
    std::optional<quint16> modbusTcpPort;
    SimModule::Options module;
    SimPtyServer::Options server;
};

bool readCom(const CommandLine &cli, Setup &setup, QString *error)
{
    bool ok = false;
    setup.com = cli.value(cli.o.com).toInt(&ok);
    if (!ok || setup.com < 1 || setup.com > PortMap::lastPort()) {
        *error = QStringLiteral("--com needs a port number from 1 to %1").arg(PortMap::lastPort());
        return false;
    }
    setup.link = cli.value(cli.o.link);
    return true;
}

SimModule::Options moduleOptions(const CommandLine &cli)
{
    SimModule::Options mopt;
    mopt.faultCh1 = cli.isSet(cli.o.fault1);
    mopt.faultCh2 = cli.isSet(cli.o.fault2);
    mopt.faultModule = cli.isSet(cli.o.faultModule);
    mopt.drift = !cli.isSet(cli.o.noDrift);
    mopt.debugEnter = debugValue(QStringLiteral("DebugEnter"), mopt.debugEnter);
    mopt.debugLeave = debugValue(QStringLiteral("DebugLeave"), mopt.debugLeave);
    mopt.ignoreWrites = cli.isSet(cli.o.ignoreWrites);
    return mopt;
}

// A line of modules at --stations, or the one module (at --station) alone on
// its line; null with a reason when the options do not fit.
std::unique_ptr<SimLine> makeLine(const CommandLine &cli, SimModule &module, const SimModule::Options &mopt,
                                  QString *error)
{
    if (cli.isSet(cli.o.stations)) {
        const auto stations = parseStations(cli.value(cli.o.stations));
        if (!stations || stations->contains(0)) {
            *error = QStringLiteral("--stations needs stations from 1 to 247, e.g. 1-8,12");
            return nullptr;
        }
        if (cli.isSet(cli.o.station) || cli.isSet(cli.o.modbusTcp)) {
            *error = QStringLiteral("--stations makes a line of modules: --station and --modbus-tcp serve one module");
            return nullptr;
        }
        return std::make_unique<SimLine>(*stations, mopt);
    }
    if (cli.isSet(cli.o.station)) {
        bool ok = false;
        const int station = cli.value(cli.o.station).toInt(&ok);
        if (!ok || station < 1 || station > 247) {
            *error = QStringLiteral("--station needs an address from 1 to 247");
            return nullptr;
        }
        module.preset(SimModule::StationAddress, static_cast<quint16>(station));
    }
    return std::make_unique<SimLine>(module);
}

// A random number of its own for each module, none the same.
void giveRandomNumbers(SimLine &line)
{
    QSet<quint16> randoms;
    for (int i = 0; i < line.size(); ++i) {
        quint16 r = 0;
        do
            r = static_cast<quint16>(QRandomGenerator::global()->bounded(1, 65536));
        while (randoms.contains(r));
        randoms.insert(r);
        line.module(i).preset(SimModule::RandomNumber, r);
    }
}

// --set on every module of the line, and --silent.
bool presetLine(const CommandLine &cli, SimLine &line, QString *error)
{
    for (const QString &item : cli.parser.values(cli.o.set)) {
        const int eq = item.indexOf(QLatin1Char('='));
        const auto reg = eq > 0 ? parseWord(item.left(eq)) : std::nullopt;
        const auto value = eq > 0 ? parseWord(item.mid(eq + 1)) : std::nullopt;
        bool taken = reg && value;
        for (int i = 0; taken && i < line.size(); ++i)
            taken = line.module(i).preset(*reg, *value);
        if (!taken) {
            *error = QStringLiteral("--set %1: expected REG=VALUE with a register of the module").arg(item);
            return false;
        }
    }
    if (cli.isSet(cli.o.silent)) {
        const auto silent = parseStations(cli.value(cli.o.silent));
        if (!silent) {
            *error = QStringLiteral("--silent needs stations from 1 to 247, e.g. 3,5");
            return false;
        }
        line.setSilent(QSet<int>(silent->begin(), silent->end()));
    }
    return true;
}

// How the pseudo-terminal answers: rate, delays, pacing and the ways it
// misbehaves.
bool readServerOptions(const CommandLine &cli, SimPtyServer::Options &sopt, QString *error)
{
    const Options &o = cli.o;
    const auto fail = [error](const QString &message) {
        *error = message;
        return false;
    };
    bool ok = false;
    if (cli.isSet(o.onlyBaud)) {
        sopt.onlyBaud = cli.value(o.onlyBaud).toInt(&ok);
        if (!ok || sopt.onlyBaud <= 0)
            return fail(QStringLiteral("--only-baud needs a rate in bit/s"));
    }
    sopt.replyDelayMs = cli.value(o.delay).toInt(&ok);
    if (!ok || sopt.replyDelayMs < 0)
        return fail(QStringLiteral("--reply-delay needs a number of ms"));
    const auto mode = parseMisbehave(cli.value(o.misbehave));
    if (!mode)
        return fail(QStringLiteral("--misbehave takes one of: %1").arg(misbehaveNames()));
    sopt.misbehave = *mode;
    sopt.misbehaveCount = cli.value(o.misbehaveCount).toInt(&ok);
    if (!ok || sopt.misbehaveCount < 0)
        return fail(QStringLiteral("--misbehave-count needs a number"));
    sopt.paced = cli.isSet(o.stations) || cli.isSet(o.turnaround);
    if (cli.isSet(o.turnaround)) {
        const double ms = cli.value(o.turnaround).toDouble(&ok);
        if (!ok || ms < 0 || ms > 1000)
            return fail(QStringLiteral("--turnaround needs a number of ms from 0 to 1000"));
        sopt.turnaroundUs = static_cast<int>(ms * 1000);
    }
    for (const auto &[opt, target] : {std::pair{&o.twice, &sopt.twiceMs}, std::pair{&o.split, &sopt.splitMs}}) {
        if (!cli.isSet(*opt))
            continue;
        *target = cli.value(*opt).toInt(&ok);
        if (!ok || *target < 0 || *target > 60000)
            return fail(QStringLiteral("--%1 needs a number of ms from 0 to 60000").arg(opt->names().constFirst()));
    }
    sopt.echo = cli.isSet(o.echo);
    sopt.verbose = cli.isSet(o.verbose);
    sopt.timestamps = cli.isSet(o.timestamps);
    return true;
}

// Read with the other options, so that a bad port is refused before the
// device is made and listed.
bool readModbusTcpPort(const CommandLine &cli, Setup &setup, QString *error)
{
    if (!cli.isSet(cli.o.modbusTcp))
        return true;
    bool ok = false;
    const uint port = cli.value(cli.o.modbusTcp).toUInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        *error = QStringLiteral("--modbus-tcp needs a port number from 1 to 65535");
        return false;
    }
    setup.modbusTcpPort = static_cast<quint16>(port);
    return true;
}

// SIGINT and SIGTERM end the event loop through a socket pair, so that the
// settings entry is removed on the normal path; SIGUSR1 and SIGUSR2 go to
// the plug.
class SignalRelay {
public:
    bool open(QString *error)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) {
            *error = QStringLiteral("socketpair failed");
            return false;
        }
        m_notifier = std::make_unique<QSocketNotifier>(g_signalFd[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(g_signalFd[1], &c, 1);
            if ((c == SIGUSR1 || c == SIGUSR2) && plug) {
                plug(c);
                return;
            }
            QCoreApplication::quit();
        });
        struct sigaction sa{};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGUSR1, &sa, nullptr);
        sigaction(SIGUSR2, &sa, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }

    // Pulls or re-inserts the plug; set once the plug exists.
    std::function<void(int)> plug;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The device on its pseudo-terminal, behind its plug, listed under COMn;
// the Modbus TCP gateway in front of the module when asked for. Runs until
// a signal ends it.
int serve(QCoreApplication &app, const Setup &setup, SimLine &line, SimModule &module)
{
    SignalRelay relay;
    QString error;
    if (!relay.open(&error))
        return usage(error);

    SimPtyServer server(line, setup.server);
    if (!server.open(&error))
        return usage(QStringLiteral("cannot open a pseudo-terminal: %1").arg(error));

    const bool verbose = setup.server.verbose;
    const QString key = QStringLiteral("COM%1").arg(setup.com);
    SimPlug plug(server, setup.link, key);
    if (!plug.publish(&error))
        return usage(error);
    relay.plug = [&plug, verbose](int sig) {
        QString why;
        if (sig == SIGUSR1)
            plug.pull();
        else if (!plug.insert(&why))
            std::fprintf(stderr, "vk83sim: cannot put the plug back: %s\n", qPrintable(why));
        if (verbose)
            std::fprintf(stderr, "vk83sim: plug %s\n", plug.plugged() ? "in" : "pulled");
    };
    SimModbusTcp gateway(module, verbose);
    gateway.setMisbehave(setup.server.misbehave, setup.server.misbehaveCount);
    if (setup.modbusTcpPort && !gateway.listen(*setup.modbusTcpPort, &error))
        return usage(QStringLiteral("--modbus-tcp %1: %2").arg(*setup.modbusTcpPort).arg(error));

    const QString devicePath = plug.devicePath();
    std::printf("%s\n", qPrintable(devicePath));
    std::fflush(stdout);
    if (verbose)
        std::fprintf(stderr, "vk83sim: %s listed as %s in %s; station %u, debug values %04X/%04X, random number %u\n",
                     qPrintable(devicePath), qPrintable(key), qPrintable(SettingsStore::filePath()),
                     line.module(0).stationAddress(), setup.module.debugEnter, setup.module.debugLeave,
                     line.module(0).value(SimModule::RandomNumber));

    const int rc = app.exec();

    // Another simulator may have taken the number since; leave its entry.
    relay.plug = nullptr;
    if (SettingsStore::GetSetting(QStringLiteral("Ports"), key) == plug.devicePath())
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), key);
    return rc;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vk83sim"));
    const CommandLine cli(app);

    Setup setup;
    QString error;
    if (!readCom(cli, setup, &error))
        return usage(error);
    setup.module = moduleOptions(cli);
    SimModule module(setup.module);
    const std::unique_ptr<SimLine> line = makeLine(cli, module, setup.module, &error);
    if (!line)
        return usage(error);
    giveRandomNumbers(*line);
    if (!presetLine(cli, *line, &error) || !readServerOptions(cli, setup.server, &error) ||
        !readModbusTcpPort(cli, setup, &error))
        return usage(error);
    return serve(app, setup, *line, module);
}
