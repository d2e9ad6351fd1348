/*
 * Holds the one table that parser, help and dispatch share, and the lookups over it. run() wraps
 * the options and environment in a Context, finds the row whose name matches the command and
 * returns what its handler returns. The option lookups go the other way, from a long option name
 * to the rows that list it, and ownersText turns those rows into words for a message. All of them
 * walk the same static table, so its row order is also the order of their results.
 */
#include "CommandTable.h"

namespace Cli {

// Declared here rather than in a header; each definition must sit in namespace Cli itself with
// this exact signature, or the table's function pointers fail to link.
int cmdPorts(Context &c);
int cmdScan(Context &c);
int cmdRead(Context &c);
int cmdSet(Context &c);
int cmdDump(Context &c);
int cmdApply(Context &c);
int cmdWatch(Context &c);
int cmdDebug(Context &c);

// The table is built on the first call and never changed afterwards, so the reference, and
// pointers to its rows, stay good while the program runs normally.
const QVector<Command> &commands()
{
    // Each row fills the fields of Command in their declared order. The options in owns are parted
    // by spaces only, and adjacent literals join without one: a piece that ends without its space
    // would fuse two options into a single unknown name.
    static const QVector<Command> table{
        {"ports", "", "list the ports the window lists (COMn) and their devices", "", Arguments::None, cmdPorts, false},
        {"scan", "[--ports LIST] [--rates LIST] [--stations LIST]",
         "find modules: every port and rate at station 0, or with\n"
         "--stations an inventory of a multi-drop bus (each answering\n"
         "station with its rate and random_id)",
         "--ports --rates --stations", Arguments::None, cmdScan, false},
        {"read", "[FIELD]...", "read fields (default: every readable field)", "", Arguments::ReadFields, cmdRead,
         false},
        {"set", "FIELD=VALUE...",
         "write fields, then read each back and compare; refused\n"
         "before anything is sent when a value is out of range;\n"
         "--no-verify skips the read-back; line settings (station,\n"
         "baud, parity, stop_bits) need --yes",
         "--yes --no-verify", Arguments::Assignments, cmdSet, false},
        {"dump", "[-o FILE]",
         "write the measurement profile as JSON (sensor type,\n"
         "offsets, both outputs' mode, limits and full-scale)",
         "--output", Arguments::None, cmdDump, false},
        {"apply", "FILE [--dry-run]",
         "check a profile (- for standard input), write what differs,\n"
         "read everything back; --dry-run prints the frames instead",
         "--dry-run", Arguments::JsonFile, cmdApply, false},
        {"watch", "[--interval SECONDS] [--count N] [--csv] [--stations LIST] [OPTION]...",
         "log ch1 and ch2 every interval (default 1 s; 0: as fast as\n"
         "the line allows) and the newest module_temp (read every\n"
         "--module-interval) until N samples or Ctrl-C; a lost reply\n"
         "is an empty cell; with --json one JSON object per line.\n"
         "Once the port has answered, a lost port or server leaves\n"
         "empty rows (\"lost\": true in JSON) while watch reconnects\n"
         "by itself. A module that does not answer at all is lost too\n"
         "and asked again with one short try after an interval, then\n"
         "two, only where the line has room, its rows coming at the\n"
         "interval. --stations samples each station of a line in\n"
         "turn (N counts rounds); a lost station costs the others\n"
         "nothing. With --mqtt each sample is also published\n"
         "(read-only: nothing from the broker reaches the module;\n"
         "status online only once it has answered in this run), on a\n"
         "line through one\n"
         "connection whose will is the bridge's status. --serve shares\n"
         "the line over Modbus TCP (unit id = station; exception 0B\n"
         "for a silent station, 0A for a lost port or unit 0 on a\n"
         "line, 01 for writes unless --serve-writes)",
         "--interval --count --csv --stations --mqtt --mqtt-credentials --mqtt-cafile --mqtt-cert --mqtt-key "
         "--mqtt-client-id "
         "--mqtt-queue --name --names --ha-discovery --ha-prefix --ha-remove --quiet --module-interval --serve "
         "--serve-writes",
         Arguments::None, cmdWatch, true},
        {"debug", "on|off",
         "enter or leave the module's debug mode; sent within 2 s of\n"
         "power-up it resets the line to 9600 baud, 8N1, station 1",
         "", Arguments::OnOff, cmdDebug, false},
    };
    return table;
}

// An exact, case-sensitive match; an empty or shortened name finds nothing. The pointer is to a
// row of the static table, so the caller must not delete it.
const Command *findCommand(const QString &name)
{
    for (const Command &c : commands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QStringList commandNames()
{
    QStringList names;
    for (const Command &c : commands())
        names << QLatin1String(c.name);
    return names;
}

// Compares whole words, so --mqtt does not match through --mqtt-cafile. The name needs its leading
// dashes, as owns has them. A row with an empty owns splits into an empty list and owns nothing.
bool commandOwns(const Command &c, const QString &longName)
{
    return QString::fromLatin1(c.owns).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(longName);
}

// An option may stand in several rows: --stations gives scan and watch, in that order, while --csv
// gives watch alone.
QVector<const Command *> optionOwners(const QString &longName)
{
    QVector<const Command *> owners;
    for (const Command &c : commands())
        if (commandOwns(c, longName))
            owners << &c;
    return owners;
}

// Needs at least one owner, as takeLast must have a name to take; an option every command takes
// has none, so callers check for that first.
QString ownersText(const QVector<const Command *> &owners)
{
    QStringList names;
    for (const Command *c : owners)
        names << QLatin1String(c->name);
    if (names.size() == 1)
        return QStringLiteral("the command %1").arg(names.first());
    // The last name is taken off before the rest are joined: read, scan and watch leave "read,
    // scan" for %1 and "watch" for %2.
    const QString last = names.takeLast();
    return QStringLiteral("the commands %1 and %2").arg(names.join(QStringLiteral(", ")), last);
}

int run(const Options &o, Env &env)
{
    // A fresh Context for each run: the line starts at its defaults and the link as null, and a
    // handler that talks to the module sets them up itself.
    Context c{o, env, LineParams(), nullptr};
    if (const Command *command = findCommand(o.command))
        return command->handler(c);
    // An empty command ends here too, since no row has an empty name.
    return c.fail(ExitUsage, QStringLiteral("unknown command \"%1\"").arg(o.command));
}

} // namespace Cli
