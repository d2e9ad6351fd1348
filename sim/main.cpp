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
    std::fprintf(stderr, "vk83sim: Module/%s=%s is no 16-bit hex value, using %04X\n", qPrintable(key), qPrintable(text),
                 fallback);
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vk83sim"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Simulated VK83 temperature module (Modbus RTU slave) behind a pseudo-terminal.\n"
        "Prints the device path and lists it as Ports/COMn in the tool's settings while it runs."));
    cli.addHelpOption();
    const QCommandLineOption comOpt(QStringLiteral("com"), QStringLiteral("Port number to list the device under (default 1)."),
                                    QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption onlyBaudOpt(QStringLiteral("only-baud"),
                                         QStringLiteral("Answer only while the line is set to RATE; silent at any other."),
                                         QStringLiteral("RATE"));
    const QCommandLineOption fault1Opt(QStringLiteral("fault-ch1"), QStringLiteral("CH1 reads the fault value -2048."));
    const QCommandLineOption fault2Opt(QStringLiteral("fault-ch2"), QStringLiteral("CH2 reads the fault value -2048."));
    const QCommandLineOption faultMOpt(QStringLiteral("fault-module"),
                                       QStringLiteral("The module temperature reads the fault value -2048."));
    const QCommandLineOption noDriftOpt(QStringLiteral("no-drift"),
                                        QStringLiteral("Temperatures stay fixed (CH1 25.3, CH2 24.8, module 29.1)."));
    const QCommandLineOption setOpt(QStringLiteral("set"),
                                    QStringLiteral("Preset a register at start, e.g. 0x0021=300 or 0x28=-5 (repeatable). "
                                                   "Presetting a temperature fixes it."),
                                    QStringLiteral("REG=VALUE"));
    const QCommandLineOption delayOpt(QStringLiteral("reply-delay"), QStringLiteral("Wait MS before each answer."),
                                      QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption misOpt(QStringLiteral("misbehave"),
                                    QStringLiteral("Spoil answers: %1.").arg(misbehaveNames()), QStringLiteral("MODE"),
                                    QStringLiteral("none"));
    const QCommandLineOption misCountOpt(QStringLiteral("misbehave-count"),
                                         QStringLiteral("Spoil only the first N answers (default 0: all)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption verboseOpt({QStringLiteral("v"), QStringLiteral("verbose")},
                                        QStringLiteral("Log every frame to stderr."));
    const QCommandLineOption stampOpt(QStringLiteral("timestamps"),
                                      QStringLiteral("After each answer print \"sent <CLOCK_MONOTONIC us> <hex>\" on stdout."));
    const QCommandLineOption linkOpt(QStringLiteral("link"),
                                     QStringLiteral("Publish the device under this symlink (made again on every start "
                                                    "and re-insert) and list the link instead of the pseudo-terminal. "
                                                    "SIGUSR1 pulls the plug (the device and the link vanish), SIGUSR2 "
                                                    "puts it back."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption ignoreWritesOpt(QStringLiteral("ignore-writes"),
                                             QStringLiteral("Acknowledge writes but keep the old values."));
    const QCommandLineOption stationOpt(QStringLiteral("station"),
                                        QStringLiteral("Station address the module answers at, besides 0 (default 1)."),
                                        QStringLiteral("N"));
    const QCommandLineOption modbusTcpOpt(QStringLiteral("modbus-tcp"),
                                          QStringLiteral("Also answer Modbus TCP on 127.0.0.1:PORT, as a gateway in front "
                                                         "of the module would (unit identifier = station)."),
                                          QStringLiteral("PORT"));
    const QCommandLineOption stationsOpt(QStringLiteral("stations"),
                                         QStringLiteral("A line of modules, one at each station of LIST (e.g. 1-8,12), each "
                                                        "with its own registers and temperatures (CH1 25.3, 26.3, ... by "
                                                        "station); station 0 reaches them all and their answers collide. "
                                                        "Answers are paced as on a wire."),
                                         QStringLiteral("LIST"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"),
                                       QStringLiteral("The modules at these stations never answer (a cut wire)."),
                                       QStringLiteral("LIST"));
    const QCommandLineOption turnaroundOpt(QStringLiteral("turnaround"),
                                           QStringLiteral("Pace answers as on a wire: each comes MS after the request's end "
                                                          "of frame (3.5 characters of silence) and arrives when its last "
                                                          "character would at the line's rate and framing (default 3 with "
                                                          "--stations)."),
                                           QStringLiteral("MS"));
    // Peers of the field that misbehave in time rather than in shape.
    const QCommandLineOption twiceOpt(QStringLiteral("answer-twice"),
                                      QStringLiteral("Send every answer again MS after it, as a repeater or a module "
                                                     "that repeats itself does."),
                                      QStringLiteral("MS"));
    const QCommandLineOption echoOpt(QStringLiteral("echo"),
                                     QStringLiteral("Hand every request back as it comes, before answering, "
                                                    "as a 2-wire RS-485 adapter without echo suppression does."));
    const QCommandLineOption splitOpt(QStringLiteral("split-reply"),
                                      QStringLiteral("Send every answer in two halves MS apart."),
                                      QStringLiteral("MS"));
    cli.addOptions({twiceOpt, echoOpt, splitOpt});
    cli.addOptions({comOpt, onlyBaudOpt, fault1Opt, fault2Opt, faultMOpt, noDriftOpt, setOpt, delayOpt, misOpt, misCountOpt,
                    verboseOpt, stampOpt, linkOpt, ignoreWritesOpt, stationOpt, modbusTcpOpt, stationsOpt, silentOpt,
                    turnaroundOpt});
    cli.process(app);

    bool ok = false;
    const int com = cli.value(comOpt).toInt(&ok);
    if (!ok || com < 1 || com > PortMap::lastPort())
        return usage(QStringLiteral("--com needs a port number from 1 to %1").arg(PortMap::lastPort()));

    SimModule::Options mopt;
    mopt.faultCh1 = cli.isSet(fault1Opt);
    mopt.faultCh2 = cli.isSet(fault2Opt);
    mopt.faultModule = cli.isSet(faultMOpt);
    mopt.drift = !cli.isSet(noDriftOpt);
    mopt.debugEnter = debugValue(QStringLiteral("DebugEnter"), mopt.debugEnter);
    mopt.debugLeave = debugValue(QStringLiteral("DebugLeave"), mopt.debugLeave);
    mopt.ignoreWrites = cli.isSet(ignoreWritesOpt);
    SimModule module(mopt);
    std::unique_ptr<SimLine> line;
    if (cli.isSet(stationsOpt)) {
        const auto stations = parseStations(cli.value(stationsOpt));
        if (!stations || stations->contains(0))
            return usage(QStringLiteral("--stations needs stations from 1 to 247, e.g. 1-8,12"));
        if (cli.isSet(stationOpt) || cli.isSet(modbusTcpOpt))
            return usage(QStringLiteral("--stations makes a line of modules: --station and --modbus-tcp serve one module"));
        line = std::make_unique<SimLine>(*stations, mopt);
    } else {
        if (cli.isSet(stationOpt)) {
            const int station = cli.value(stationOpt).toInt(&ok);
            if (!ok || station < 1 || station > 247)
                return usage(QStringLiteral("--station needs an address from 1 to 247"));
            module.preset(SimModule::StationAddress, static_cast<quint16>(station));
        }
        line = std::make_unique<SimLine>(module);
    }
    // A random number of its own for each module, none the same.
    QSet<quint16> randoms;
    for (int i = 0; i < line->size(); ++i) {
        quint16 r = 0;
        do
            r = static_cast<quint16>(QRandomGenerator::global()->bounded(1, 65536));
        while (randoms.contains(r));
        randoms.insert(r);
        line->module(i).preset(SimModule::RandomNumber, r);
    }
    for (const QString &item : cli.values(setOpt)) {
        const int eq = item.indexOf(QLatin1Char('='));
        const auto reg = eq > 0 ? parseWord(item.left(eq)) : std::nullopt;
        const auto value = eq > 0 ? parseWord(item.mid(eq + 1)) : std::nullopt;
        bool taken = reg && value;
        for (int i = 0; taken && i < line->size(); ++i)
            taken = line->module(i).preset(*reg, *value);
        if (!taken)
            return usage(QStringLiteral("--set %1: expected REG=VALUE with a register of the module").arg(item));
    }
    if (cli.isSet(silentOpt)) {
        const auto silent = parseStations(cli.value(silentOpt));
        if (!silent)
            return usage(QStringLiteral("--silent needs stations from 1 to 247, e.g. 3,5"));
        line->setSilent(QSet<int>(silent->begin(), silent->end()));
    }

    SimPtyServer::Options sopt;
    if (cli.isSet(onlyBaudOpt)) {
        sopt.onlyBaud = cli.value(onlyBaudOpt).toInt(&ok);
        if (!ok || sopt.onlyBaud <= 0)
            return usage(QStringLiteral("--only-baud needs a rate in bit/s"));
    }
    sopt.replyDelayMs = cli.value(delayOpt).toInt(&ok);
    if (!ok || sopt.replyDelayMs < 0)
        return usage(QStringLiteral("--reply-delay needs a number of ms"));
    const auto mode = parseMisbehave(cli.value(misOpt));
    if (!mode)
        return usage(QStringLiteral("--misbehave takes one of: %1").arg(misbehaveNames()));
    sopt.misbehave = *mode;
    sopt.misbehaveCount = cli.value(misCountOpt).toInt(&ok);
    if (!ok || sopt.misbehaveCount < 0)
        return usage(QStringLiteral("--misbehave-count needs a number"));
    sopt.paced = cli.isSet(stationsOpt) || cli.isSet(turnaroundOpt);
    if (cli.isSet(turnaroundOpt)) {
        const double ms = cli.value(turnaroundOpt).toDouble(&ok);
        if (!ok || ms < 0 || ms > 1000)
            return usage(QStringLiteral("--turnaround needs a number of ms from 0 to 1000"));
        sopt.turnaroundUs = static_cast<int>(ms * 1000);
    }
    for (const auto &[opt, target] : {std::pair{&twiceOpt, &sopt.twiceMs}, std::pair{&splitOpt, &sopt.splitMs}}) {
        if (!cli.isSet(*opt))
            continue;
        *target = cli.value(*opt).toInt(&ok);
        if (!ok || *target < 0 || *target > 60000)
            return usage(QStringLiteral("--%1 needs a number of ms from 0 to 60000").arg(opt->names().constFirst()));
    }
    sopt.echo = cli.isSet(echoOpt);
    sopt.verbose = cli.isSet(verboseOpt);
    sopt.timestamps = cli.isSet(stampOpt);

    // SIGINT and SIGTERM end the event loop through a socket pair, so that
    // the settings entry is removed on the normal path.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return usage(QStringLiteral("socketpair failed"));
    QSocketNotifier signalNotifier(g_signalFd[1], QSocketNotifier::Read);
    // SIGUSR1/SIGUSR2 pull and re-insert the plug; set once the plug exists.
    std::function<void(int)> plugSignal;
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&plugSignal] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalFd[1], &c, 1);
        if ((c == SIGUSR1 || c == SIGUSR2) && plugSignal) {
            plugSignal(c);
            return;
        }
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    SimPtyServer server(*line, sopt);
    QString error;
    if (!server.open(&error))
        return usage(QStringLiteral("cannot open a pseudo-terminal: %1").arg(error));

    const QString key = QStringLiteral("COM%1").arg(com);
    SimPlug plug(server, cli.value(linkOpt), key);
    if (!plug.publish(&error))
        return usage(error);
    plugSignal = [&plug, &sopt](int sig) {
        QString why;
        if (sig == SIGUSR1)
            plug.pull();
        else if (!plug.insert(&why))
            std::fprintf(stderr, "vk83sim: cannot put the plug back: %s\n", qPrintable(why));
        if (sopt.verbose)
            std::fprintf(stderr, "vk83sim: plug %s\n", plug.plugged() ? "in" : "pulled");
    };
    SimModbusTcp gateway(module, sopt.verbose);
    gateway.setMisbehave(sopt.misbehave, sopt.misbehaveCount);
    if (cli.isSet(modbusTcpOpt)) {
        const uint port = cli.value(modbusTcpOpt).toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return usage(QStringLiteral("--modbus-tcp needs a port number from 1 to 65535"));
        if (!gateway.listen(static_cast<quint16>(port), &error))
            return usage(QStringLiteral("--modbus-tcp %1: %2").arg(port).arg(error));
    }
    const QString devicePath = plug.devicePath();
    std::printf("%s\n", qPrintable(devicePath));
    std::fflush(stdout);
    if (sopt.verbose)
        std::fprintf(stderr, "vk83sim: %s listed as %s in %s; station %u, debug values %04X/%04X, random number %u\n",
                     qPrintable(devicePath), qPrintable(key), qPrintable(SettingsStore::filePath()),
                     line->module(0).stationAddress(), mopt.debugEnter, mopt.debugLeave, line->module(0).value(SimModule::RandomNumber));

    const int rc = app.exec();

    // Another simulator may have taken the number since; leave its entry.
    plugSignal = nullptr;
    if (SettingsStore::GetSetting(QStringLiteral("Ports"), key) == plug.devicePath())
        SettingsStore::DeleteSetting(QStringLiteral("Ports"), key);
    return rc;
}
