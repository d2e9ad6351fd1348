#include "CliOptions.h"

#include <QMap>
#include <functional>

#ifndef VK83_VERSION
#define VK83_VERSION "0"
#endif

namespace Cli {

namespace {

const QStringList kCommands{QStringLiteral("ports"), QStringLiteral("scan"),  QStringLiteral("read"),
                            QStringLiteral("set"),   QStringLiteral("dump"),  QStringLiteral("apply"),
                            QStringLiteral("watch"), QStringLiteral("debug")};

bool toInt(const QString &text, int lo, int hi, int &out)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

bool parseNumberList(const QString &text, int lo, int hi, QList<int> &out)
{
    out.clear();
    if (text.trimmed().isEmpty())
        return false;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        int a = 0, b = 0;
        if (ends.size() == 1 && toInt(ends[0], lo, hi, a)) {
            out << a;
        } else if (ends.size() == 2 && toInt(ends[0], lo, hi, a) && toInt(ends[1], lo, hi, b) && a <= b) {
            for (int v = a; v <= b; ++v)
                out << v;
        } else {
            return false;
        }
    }
    return true;
}

Parsed parseArguments(const QStringList &arguments)
{
    Parsed result;
    Options &o = result.options;

    // Options that belong to one command only.
    const QMap<QString, QString> owner{
        {QStringLiteral("--yes"), QStringLiteral("set")},          {QStringLiteral("--no-verify"), QStringLiteral("set")},
        {QStringLiteral("--dry-run"), QStringLiteral("apply")},    {QStringLiteral("--output"), QStringLiteral("dump")},
        {QStringLiteral("--interval"), QStringLiteral("watch")},   {QStringLiteral("--count"), QStringLiteral("watch")},
        {QStringLiteral("--csv"), QStringLiteral("watch")},        {QStringLiteral("--rates"), QStringLiteral("scan")},
        {QStringLiteral("--ports"), QStringLiteral("scan")},       {QStringLiteral("--stations"), QStringLiteral("scan")},
    };
    QStringList used;

    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (o.command.isEmpty() && !optionsEnded) {
                if (arg == QLatin1String("help")) {
                    o.help = true;
                    continue;
                }
                if (!kCommands.contains(arg)) {
                    result.error = QStringLiteral("unknown command \"%1\" (commands: %2)").arg(arg, kCommands.join(QStringLiteral(", ")));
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
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }

        // --name=value, --name value, -x value, -xvalue.
        QString name = arg, inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--"))) {
            const int eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
                hasInline = true;
            }
        } else if (arg.size() > 2) {
            name = arg.left(2);
            inlineValue = arg.mid(2);
            hasInline = true;
        }
        static const QMap<QString, QString> shortNames{
            {QStringLiteral("-p"), QStringLiteral("--port")},    {QStringLiteral("-b"), QStringLiteral("--baud")},
            {QStringLiteral("-a"), QStringLiteral("--station")}, {QStringLiteral("-v"), QStringLiteral("--verbose")},
            {QStringLiteral("-h"), QStringLiteral("--help")},    {QStringLiteral("-o"), QStringLiteral("--output")},
            {QStringLiteral("-y"), QStringLiteral("--yes")},
        };
        name = shortNames.value(name, name);

        auto value = [&](QString &out) -> bool {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size()) {
                result.error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            out = arguments[++i];
            return true;
        };
        auto flag = [&](bool &out) -> bool {
            if (hasInline) {
                result.error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            out = true;
            return true;
        };
        auto bad = [&](const QString &v, const QString &what) {
            result.error = QStringLiteral("%1 %2: %3").arg(name, v, what);
        };

        // Switches, and options whose text is taken as it is.
        static const QMap<QString, bool Options::*> kSwitches{
            {QStringLiteral("--rs485"), &Options::rs485},     {QStringLiteral("--json"), &Options::json},
            {QStringLiteral("--verbose"), &Options::verbose}, {QStringLiteral("--help"), &Options::help},
            {QStringLiteral("--version"), &Options::version}, {QStringLiteral("--yes"), &Options::yes},
            {QStringLiteral("--no-verify"), &Options::noVerify}, {QStringLiteral("--dry-run"), &Options::dryRun},
            {QStringLiteral("--csv"), &Options::csv},
        };
        static const QMap<QString, QString Options::*> kTexts{
            {QStringLiteral("--port"), &Options::port},   {QStringLiteral("--output"), &Options::outFile},
            {QStringLiteral("--rates"), &Options::rates}, {QStringLiteral("--ports"), &Options::ports},
            {QStringLiteral("--stations"), &Options::stations},
        };
        struct Number {
            int Options::*field;
            int lo, hi;
            const char *expected;
        };
        static const QMap<QString, Number> kNumbers{
            {QStringLiteral("--baud"), {&Options::baud, 1, 4000000, "expected a rate in bit/s"}},
            {QStringLiteral("--stop-bits"), {&Options::stopBits, 1, 2, "expected 1 or 2"}},
            {QStringLiteral("--station"), {&Options::station, 0, 247, "expected a station from 0 to 247"}},
            {QStringLiteral("--timeout"), {&Options::timeoutMs, 1, 60000, "expected milliseconds from 1 to 60000"}},
            {QStringLiteral("--retries"), {&Options::retries, 0, 100, "expected a number from 0 to 100"}},
            {QStringLiteral("--count"), {&Options::count, 1, 1000000000, "expected a number of samples"}},
        };

        QString v;
        if (kSwitches.contains(name)) {
            if (!flag(o.*kSwitches.value(name)))
                return result;
        } else if (kTexts.contains(name)) {
            if (!value(o.*kTexts.value(name)))
                return result;
        } else if (kNumbers.contains(name)) {
            const Number n = kNumbers.value(name);
            if (!value(v))
                return result;
            if (!toInt(v, n.lo, n.hi, o.*n.field))
                return bad(v, QString::fromLatin1(n.expected)), result;
            o.timeoutSet = o.timeoutSet || name == QLatin1String("--timeout");
        } else if (name == QLatin1String("--parity")) {
            if (!value(v))
                return result;
            const QString p = v.toLower();
            if (p == QLatin1String("none"))
                o.parity = 'N';
            else if (p == QLatin1String("odd"))
                o.parity = 'O';
            else if (p == QLatin1String("even"))
                o.parity = 'E';
            else
                return bad(v, QStringLiteral("expected none, odd or even")), result;
        } else if (name == QLatin1String("--interval")) {
            if (!value(v))
                return result;
            bool ok = false;
            o.interval = v.toDouble(&ok);
            if (!ok || o.interval < 0.05 || o.interval > 86400)
                return bad(v, QStringLiteral("expected seconds from 0.05 to 86400")), result;
        } else {
            result.error = QStringLiteral("unknown option %1").arg(arg);
            return result;
        }
        if (owner.contains(name))
            used << name;
    }

    if (o.help || o.version)
        return result;
    if (o.command.isEmpty()) {
        result.error = QStringLiteral("no command given (commands: %1)").arg(kCommands.join(QStringLiteral(", ")));
        return result;
    }
    for (const QString &name : used)
        if (owner.value(name) != o.command) {
            result.error = QStringLiteral("%1 belongs to the command %2").arg(name, owner.value(name));
            return result;
        }
    return result;
}

QString versionText()
{
    return QStringLiteral("vk83ctl %1\n").arg(QLatin1String(VK83_VERSION));
}

} // namespace Cli
