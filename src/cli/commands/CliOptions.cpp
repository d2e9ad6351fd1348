/*
 * Turns the program's arguments into an Options record or a one-line usage error. A static table
 * holds one row per option, and each row carries a function that checks the typed value and stores
 * it in the record; parseArguments splits the arguments, finds the row and calls that function,
 * for which an empty string means success. Whether an option suits the command is checked after
 * the last argument, since an option may stand before its command. List options are stored here as
 * plain text, and parseNumberList is the separate step that turns such text into numbers.
 */
#include "CliOptions.h"

#include "CommandTable.h"
#include "MqttTarget.h"
#include "PortSystem.h"

#include <cmath>

#ifndef VK83_VERSION
// Printed by versionText when the build defines no version of its own.
#define VK83_VERSION "0"
#endif

namespace Cli {

namespace {

// Accepts decimal text within lo..hi, both ends included. out is written only on success, so a
// refused value leaves the option's default or earlier value in place.
bool toInt(const QString &text, int lo, int hi, int &out)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

using Take = std::function<QString(Options &, const QString &)>;

// Builds the take function of a plain switch from a pointer to the Options field it sets. The
// value argument is ignored, and the switch can only turn the field on.
Take flag(bool Options::*field)
{
    return [field](Options &o, const QString &) {
        o.*field = true;
        return QString();
    };
}

// Stores the value unchecked and never fails. An empty value such as "--port=" is accepted too,
// and leaves the field as if the option had not been given.
Take text(QString Options::*field)
{
    return [field](Options &o, const QString &v) {
        o.*field = v;
        return QString();
    };
}

// Bounds and message are captured by copy because the function lives on in the static table, long
// after the call that built it. A value outside lo..hi returns expected, which parseArguments puts
// behind the option's name.
Take number(int Options::*field, int lo, int hi, const QString &expected)
{
    return [=](Options &o, const QString &v) { return toInt(v, lo, hi, o.*field) ? QString() : expected; };
}

} // namespace

// The table is built on the first call and never changes, so pointers to its rows stay valid. An
// option compiled out, such as the certificate options without VK83_MQTT_TLS, has no row and is
// reported as unknown.
const QVector<Option> &optionTable()
{
    using C = ValueCompletion;
    static const QVector<Option> table{
        {"-p", "--port", "COMn|PATH",
         "port number as the window numbers it, or a device path\n"
         "(default: the window's remembered port)",
         C::Port, "", text(&Options::port)},
        {"-b", "--baud", "RATE",
         "line rate (default: the window's remembered rate, else 9600);\n"
         "on {line_schemes} the rate the server is asked to set",
         C::Rates, "", number(&Options::baud, 1, 4000000, "expected a rate in bit/s")},
        {nullptr, "--parity", "none|odd|even", "parity of the line (default none)", C::Words, "none odd even",
         [](Options &o, const QString &v) {
             const QString p = v.toLower();
             // Records that framing was given even when the value equals the default, as in
             // "--parity none". It is set before the value is checked, which does no harm: a wrong
             // value ends the parse with an error.
             o.framingSet = true;
             if (p == QLatin1String("none"))
                 o.parity = 'N';
             else if (p == QLatin1String("odd"))
                 o.parity = 'O';
             else if (p == QLatin1String("even"))
                 o.parity = 'E';
             else
                 return QStringLiteral("expected none, odd or even");
             return QString();
         }},
        {nullptr, "--stop-bits", "1|2", "stop bits of the line (default 1)", C::Words, "1 2",
         [](Options &o, const QString &v) {
             o.framingSet = true;
             // Builds the range check and calls it at once, since this row has to set framingSet
             // as well as store the number.
             return number(&Options::stopBits, 1, 2, "expected 1 or 2")(o, v);
         }},
        {"-a", "--station", "N", "station address {stations} (default {station}, or a gateway entry's UNIT)", C::None,
         "",
         [](Options &o, const QString &v) {
             // Tells a typed "-a" apart from the default station, even when both are the same
             // number.
             o.stationSet = true;
             const QString expected =
                 QStringLiteral("expected a station from %1 to %2").arg(kFirstStation).arg(kLastStation);
             return number(&Options::station, kFirstStation, kLastStation, expected)(o, v);
         }},
        {nullptr, "--timeout", "MS",
         "reply timeout in milliseconds (default {timeout}; scan: the probe's\n"
         "time on the line plus {probe_slack} ms, or {timeout} on a network port)",
         C::None, "",
         [](Options &o, const QString &v) {
             const QString error = number(&Options::timeoutMs, 1, 60000, "expected milliseconds from 1 to 60000")(o, v);
             // Becomes true once a valid timeout has been stored and stays true, so a typed value
             // equal to the default still counts as given.
             o.timeoutSet = o.timeoutSet || error.isEmpty();
             return error;
         }},
        {nullptr, "--retries", "N", "tries again after a silent or damaged reply (default {retries})", C::None, "",
         number(&Options::retries, 0, 100, "expected a number from 0 to 100")},
        // Only where the system has an RS-485 mode for a serial port.
        {nullptr, "--rs485", nullptr, PortSystem::kKernelRs485 ? "switch the port to kernel RS-485 mode" : nullptr,
         C::None, "",
         [](Options &o, const QString &) {
             o.rs485 = true;
             // The row exists on every system, so where the mode is lacking the user gets this
             // reason instead of "unknown option"; only its help text is left out there.
             return PortSystem::kKernelRs485 ? QString()
                                             : QStringLiteral("this system has no RS-485 mode for a serial port");
         }},
        {nullptr, "--json", nullptr, "print one JSON document on standard output", C::None, "", flag(&Options::json)},
        {"-v", "--verbose", nullptr,
         "print every frame on standard error as hex, one line\n"
         "each: [00][03]... sent, <00><03>... received",
         C::None, "", flag(&Options::verbose)},
        {"-y", "--yes", nullptr, "allow changing the module's line settings", C::None, "", flag(&Options::yes)},
        {nullptr, "--no-verify", nullptr, "do not read back what was written", C::None, "", flag(&Options::noVerify)},
        {nullptr, "--dry-run", nullptr, "print the frames, write nothing", C::None, "", flag(&Options::dryRun)},
        {"-o", "--output", "FILE", "write the profile to FILE", C::File, "", text(&Options::outFile)},
        {nullptr, "--interval", "SECONDS", "time between samples", C::None, "",
         [](Options &o, const QString &v) {
             bool ok = false;
             // Examples: 0 and 0.05 pass, while 0.01, -1 and 90000 are refused.
             o.interval = v.toDouble(&ok);
             // 0: each sample as soon as the line allows. The text reader
             // takes "nan" and "inf", which no comparison below would catch.
             if (!ok || !std::isfinite(o.interval) || (o.interval != 0 && o.interval < 0.05) || o.interval < 0 ||
                 o.interval > 86400)
                 return QStringLiteral("expected 0, or seconds from 0.05 to 86400");
             return QString();
         }},
        {nullptr, "--module-interval", "SECONDS",
         "time between reads of the module temperature, which changes\n"
         "slowly (default {module_interval})",
         C::None, "",
         [](Options &o, const QString &v) {
             bool ok = false;
             // Negative numbers are refused, which keeps a value below 0 in this field free to
             // mean that the option was not given.
             o.moduleInterval = v.toDouble(&ok);
             // 0: with every sample.
             if (!ok || o.moduleInterval < 0 || o.moduleInterval > 86400)
                 return QStringLiteral("expected seconds from 0 to 86400");
             return QString();
         }},
        {nullptr, "--serve", "[HOST:]PORT",
         "serve the line over Modbus TCP while watching (unit id =\n"
         "station; HOST 127.0.0.1 unless given; no login: keep a wider\n"
         "address behind a firewall)",
         C::None, "", text(&Options::serve)},
        {nullptr, "--serve-writes", nullptr, "with --serve: let clients write registers (06, 10)", C::None, "",
         flag(&Options::serveWrites)},
        {nullptr, "--count", "N", "stop after N samples", C::None, "",
         number(&Options::count, 1, 1000000000, "expected a number of samples")},
        {nullptr, "--csv", nullptr,
         "CSV with a header line, as the window's trend writes it: a value\n"
         "is a number or an empty cell, with its reason in its own column",
         C::None, "", flag(&Options::csv)},
        {nullptr, "--mqtt", "URL",
#ifdef VK83_MQTT_TLS
         "publish each sample to an MQTT broker: mqtt://HOST[:PORT][/PREFIX]\n"
         "(port 1883, prefix vk83) or mqtts://... (port 8883, TLS)",
#else
         "publish each sample to an MQTT broker: mqtt://HOST[:PORT][/PREFIX]\n"
         "(port 1883, prefix vk83); this build has no TLS (no mqtts://)",
#endif
         C::None, "", text(&Options::mqttUrl)},
        {nullptr, "--mqtt-credentials", "FILE",
         "the broker's user name (first line) and password (second line), a\n"
         "regular file of its owner's alone (chmod 600; others refused); without\n"
         "it, the service manager's credential mqtt ($CREDENTIALS_DIRECTORY/mqtt),\n"
         "else {mqtt_user} and {mqtt_password} if set",
         C::File, "", text(&Options::mqttCredentials)},
#ifdef VK83_MQTT_TLS
        {nullptr, "--mqtt-cafile", "FILE", "CA certificates for mqtts:// (default: the system's)", C::File, "",
         text(&Options::mqttCaFile)},
        {nullptr, "--mqtt-cert", "FILE", "client certificate for mqtts://", C::File, "", text(&Options::mqttCertFile)},
        {nullptr, "--mqtt-key", "FILE", "client certificate's key for mqtts://", C::File, "",
         text(&Options::mqttKeyFile)},
#endif
        {nullptr, "--mqtt-client-id", "ID",
         "the client id: the broker keeps the session across reconnects;\n"
         "1 to {mqtt_client_id_max} letters, digits, '-' or '_', one per watch",
         C::None, "",
         [](Options &o, const QString &v) {
             // The check's return value is used directly as this row's error text, so it must be
             // empty for a valid id.
             o.mqttClientId = v;
             return checkMqttClientId(v);
         }},
        {nullptr, "--mqtt-queue", "N", "samples kept while the broker is away (default {mqtt_queue})", C::None, "",
         number(&Options::mqttQueue, 1, 10000000, "expected a number of samples")},
        {nullptr, "--name", "NAME",
         "the module's name in its topics, e.g. kiln (default: the port\n"
         "and station, e.g. dev_ttyUSB0_1)",
         C::None, "", text(&Options::moduleName)},
        {nullptr, "--names", "LIST", "with --stations: each module's name, e.g. 1=kiln,2=dryer", C::None, "",
         text(&Options::moduleNames)},
        {nullptr, "--ha-discovery", nullptr, "publish Home Assistant discovery configs", C::None, "",
         flag(&Options::haDiscovery)},
        {nullptr, "--ha-prefix", "PREFIX", "Home Assistant's discovery prefix (default homeassistant)", C::None, "",
         text(&Options::haPrefix)},
        {nullptr, "--ha-remove", nullptr,
         "with --ha-discovery: remove the modules' discovery configs\n"
         "from the broker and exit (nothing is sent to a module)",
         C::None, "", flag(&Options::haRemove)},
        {"-q", "--quiet", nullptr, "print no samples (with --mqtt)", C::None, "", flag(&Options::quiet)},
        {nullptr, "--ports", "LIST", "ports, e.g. COM1,COM2 or device paths", C::None, "", text(&Options::ports)},
        {nullptr, "--rates", "LIST", "rates, e.g. 9600,19200", C::None, "", text(&Options::rates)},
        {nullptr, "--stations", "LIST", "stations, e.g. 1-247 or 1,5,9", C::None, "", text(&Options::stations)},
        {"-h", "--help", nullptr, "show this help and exit", C::None, "", flag(&Options::help)},
        {nullptr, "--version", nullptr, "show the version and exit", C::None, "", flag(&Options::version)},
        {nullptr, "--bash-completion", nullptr, nullptr, C::None, "", flag(&Options::bashCompletion)},
    };
    return table;
}

bool parseNumberList(const QString &text, int lo, int hi, QList<int> &out)
{
    // Cleared first, so nothing from an earlier call remains. After a false return it may still
    // hold the parts read before the bad one: "1,x" leaves {1}.
    out.clear();
    if (text.trimmed().isEmpty())
        return false;
    for (const QString &part : text.split(QLatin1Char(','))) {
        // Splitting at '-' rules out negative numbers: "-5" becomes an empty text and "5", and the
        // empty end is refused. "5-1" fails as well, because a range must not run backwards.
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        int a = 0, b = 0;
        if (ends.size() == 1 && toInt(ends[0], lo, hi, a)) {
            b = a;
        } else if (!(ends.size() == 2 && toInt(ends[0], lo, hi, a) && toInt(ends[1], lo, hi, b) && a <= b)) {
            return false;
        }
        // A single number runs through here as a range of one. Overlaps add only what is new:
        // "1-3,2-5" gives 1,2,3 from the first part and 4,5 from the second.
        for (int v = a; v <= b; ++v)
            if (!out.contains(v))
                out << v;
    }
    return true;
}

// Reads the arguments from left to right and stops at the first error; options may come before or
// after the command. When error is set, options holds only what was read up to that point. An
// option given twice is taken twice, so the later value wins.
Parsed parseArguments(const QStringList &arguments)
{
    Parsed result;
    Options &o = result.options;
    const QStringList commands = commandNames();
    // Long names in the order typed, judged after the loop when the command is known.
    QStringList used; // options that belong to one command only

    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        // A lone "-" counts as a plain argument, which lets apply name standard input. Other text
        // with a leading '-' is an option until "--" has been seen, so an argument such as "-5"
        // must follow "--".
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            // The first plain argument is the command. It has to come before "--"; with "-- read"
            // no command is set and the parse fails.
            if (o.command.isEmpty() && !optionsEnded) {
                // The word help acts like --help and leaves the command empty, so in "help read"
                // the next word is still taken as the command.
                if (arg == QLatin1String("help")) {
                    o.help = true;
                    continue;
                }
                if (!commands.contains(arg)) {
                    result.error = QStringLiteral("unknown command \"%1\" (commands: %2)")
                                       .arg(arg, commands.join(QStringLiteral(", ")));
                    return result;
                }
                o.command = arg;
            } else if (o.command.isEmpty()) {
                result.error = QStringLiteral("no command given");
                return result;
            } else {
                o.args << arg;
            }
            continue;
        }
        // Reached for the first "--" only; a later one is an ordinary argument, because
        // optionsEnded is tested above.
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }

        // --name=value, --name value, -x value, -xvalue.
        QString name = arg, inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--"))) {
            // Cuts at the first '=', so a value may contain more of them: "--names=1=kiln" gives
            // the name "--names" and the value "1=kiln".
            const int eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
                hasInline = true;
            }
        } else if (arg.size() > 2) {
            // Everything after the letter is the value: "-b9600" is "-b" with "9600". Short
            // switches therefore cannot be joined: "-vy" is read as "-v" with the value "y" and
            // refused.
            name = arg.left(2);
            inlineValue = arg.mid(2);
            hasInline = true;
        }
        const Option *option = nullptr;
        for (const Option &row : optionTable())
            if (name == QLatin1String(row.longName) || (row.shortName && name == QLatin1String(row.shortName)))
                option = &row;
        if (!option) {
            result.error = QStringLiteral("unknown option %1").arg(arg);
            return result;
        }
        // From here on the long name stands for either spelling, as the error messages and the
        // owner lookup use it.
        name = QLatin1String(option->longName);

        QString v;
        if (!option->valueName) {
            if (hasInline) {
                result.error = QStringLiteral("%1 takes no value").arg(name);
                return result;
            }
        } else if (hasInline) {
            v = inlineValue;
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, so "-o -" works, but "--ports
            // --json" stores "--json" as the list. Advancing i keeps the loop from reading the
            // value again as an argument.
            v = arguments[++i];
        } else {
            result.error = QStringLiteral("%1 needs a value").arg(name);
            return result;
        }
        const QString wrong = option->take(o, v);
        if (!wrong.isEmpty()) {
            result.error = QStringLiteral("%1 %2: %3").arg(name, v, wrong);
            return result;
        }
        // No owner means that the option suits every command and needs no later check.
        if (!optionOwners(name).isEmpty())
            used << name;
    }

    // These need no command, so they return before the checks for a missing command and for
    // foreign options. An error met inside the loop still comes first, even after --help.
    if (o.help || o.version || o.bashCompletion)
        return result;
    if (o.command.isEmpty()) {
        result.error = QStringLiteral("no command given (commands: %1)").arg(commands.join(QStringLiteral(", ")));
        return result;
    }
    const Command *command = findCommand(o.command);
    // Reports the first foreign option in the order typed, together with the commands that do take
    // it.
    for (const QString &name : used)
        if (!command || !commandOwns(*command, name)) {
            result.error = QStringLiteral("%1 belongs to %2").arg(name, ownersText(optionOwners(name)));
            return result;
        }
    return result;
}

QString versionText()
{
    return QStringLiteral("vk83ctl %1\n").arg(QLatin1String(VK83_VERSION));
}

} // namespace Cli
