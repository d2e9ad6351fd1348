/*
 * Carries out the subcommands against a module on a serial line and turns each result into text,
 * JSON and an exit code. run() builds one Context and passes it to the matching handler. Handlers
 * that use the line check their arguments first, then call setUpLine, which fills the line
 * parameters and creates the link, and only then exchange registers, so a usage error sends
 * nothing. Reading and writing go through readRegisters and writeAll in most handlers, while
 * watch, debug and scan use the link directly. The stop flag is the one piece of state outside the
 * Context: requestStop sets it and watch polls it.
 */
#include "Commands.h"

#include "FrameCodec.h"
#include "ModbusLink.h"
#include "PortMap.h"
#include "Profile.h"
#include "RegisterTable.h"
#include "RememberedLine.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <ctime>

using Module::Register;

namespace Cli {

namespace {

// Of a type that a signal handler may store to while the main flow reads it. Nothing here sets it
// back to 0, so a stop once asked for holds until the process ends.
volatile std::sig_atomic_t g_stop = 0;

// Registers that the module serves in one read: the pairs the window itself
// reads together.
bool readTogether(quint16 first, quint16 second)
{
    // The order counts: the pair is recognised only with its first register first. readRegisters
    // sorts by address before it asks, and a joint read starts at the first register and takes the
    // second word for the second.
    return (first == Module::Reg::Ch1Temp && second == Module::Reg::Ch2Temp) ||
           (first == Module::Reg::Offset1 && second == Module::Reg::Offset2);
}

QString hex4(quint16 a)
{
    // toUpper is meant for the digits but turns the prefix into "0X" as well, so the prefix is put
    // back afterwards: 171 becomes 0x00ab, then 0X00AB, then 0x00AB.
    return QStringLiteral("0x%1").arg(a, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

// What one command run shares between its steps. The options and the environment are borrowed and
// must outlive it; the link is owned. Until setUpLine has succeeded, line holds defaults and link
// is null, so no exchange may come before it.
struct Context {
    const Options &o;
    Env &env;
    LineParams line;
    std::unique_ptr<Link> link;

    QTextStream &out() { return *env.out; }
    // Hands its code back so that a caller can report and leave in one statement. Some callers
    // drop the result on purpose, to print a message and carry on, as writeAll does for a
    // mismatch.
    int fail(int code, const QString &message)
    {
        *env.err << "vk83ctl: " << message << Qt::endl;
        return code;
    }
};

// ------------------------------------------------------------------ the line

// The port number the window remembers, as "COMn"; empty when none.
QString rememberedPort()
{
    // Numbers below 1 count as nothing remembered, which gives the empty string that setUpLine and
    // cmdPorts rely on.
    const int n = RememberedLine::port();
    return n >= 1 ? QStringLiteral("COM%1").arg(n) : QString();
}

// The rate the window remembers; 9600 when there is none or libmodbus cannot
// set it.
int rememberedRate()
{
    const int rate = RememberedLine::rate();
    return ModbusLink::rateUsable(rate) ? rate : RememberedLine::kDefaultRate;
}

// COMn through the window's port numbering; a path as it is.
bool resolvePort(const QString &text, QString &device, QString &error)
{
    // Anchored at both ends: "com3" and " COM3 " both give port 3, while "COM3x" does not match
    // and is taken as a device path. Static, so the pattern is set up once however many ports a
    // scan resolves.
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text.trimmed());
    if (!m.hasMatch()) {
        device = text;
        return true;
    }
    PortMap map;
    map.rebuild();
    device = map.devicePath(m.captured(1).toInt());
    if (device.isEmpty()) {
        error = QStringLiteral("port %1: no such port (no Ports/COM%2 entry in %3 and no serial device numbered so)")
                    .arg(text.toUpper(), m.captured(1), SettingsStore::filePath());
        return false;
    }
    return true;
}

// Settles port and rate, copies the other line options and creates the link. An option wins over
// what the window remembers. Callers test the result as a truth value, which needs ExitOk to be 0;
// on any other result the link has not been created and the handler must return.
int setUpLine(Context &c)
{
    QString port = c.o.port;
    if (port.isEmpty())
        port = rememberedPort();
    if (port.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("no port given and none remembered by the window: use -p COMn or -p PATH"));
    QString error;
    if (!resolvePort(port, c.line.device, error))
        return c.fail(ExitPort, error);
    // A rate of 0 in the options means none was given, so the remembered one is used instead.
    c.line.baud = c.o.baud ? c.o.baud : rememberedRate();
    if (!ModbusLink::rateUsable(c.line.baud))
        return c.fail(ExitUsage, QStringLiteral("-b %1: the serial line cannot run at this rate").arg(c.line.baud));
    c.line.parity = c.o.parity;
    c.line.stopBits = c.o.stopBits;
    c.line.station = c.o.station;
    c.line.timeoutMs = c.o.timeoutMs;
    c.line.retries = c.o.retries;
    c.line.rs485 = c.o.rs485;
    c.line.verbose = c.o.verbose;
    // Comes last because the link is made from the finished parameters. Whoever changes the
    // station afterwards has to tell both c.line and the link, as writeAll does.
    c.link = c.env.makeLink(c.line);
    return ExitOk;
}

QJsonObject lineJson(const LineParams &p)
{
    return QJsonObject{{QStringLiteral("port"), p.device},
                       {QStringLiteral("baud"), p.baud},
                       {QStringLiteral("station"), p.station}};
}

void printJson(Context &c, const QJsonObject &doc)
{
    c.out() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented));
    c.out().flush();
}

// ------------------------------------------------------------------ reading

// Reads the registers, in as few exchanges as the module allows; fills raw by
// field name.
int readRegisters(Context &c, const QVector<const Register *> &regs, QMap<QString, quint16> &raw)
{
    // A sorted copy brings the members of a pair next to each other whatever order they were asked
    // in, and leaves the caller's order alone for printing. Asked for Ch2Temp and then Ch1Temp, it
    // still makes one read of two registers. Results are keyed by name, so the order is of no
    // matter to the caller.
    QVector<const Register *> sorted = regs;
    std::sort(sorted.begin(), sorted.end(), [](const Register *a, const Register *b) { return a->address < b->address; });
    for (int i = 0; i < sorted.size();) {
        int n = 1;
        // Joins two registers only when both were asked for; one member of a pair alone is read as
        // a single register.
        if (i + 1 < sorted.size() && readTogether(sorted[i]->address, sorted[i + 1]->address))
            n = 2;
        QVector<quint16> values;
        const LinkResult r = c.link->read(sorted[i]->address, n, values);
        // A port failure is reported without a field name, since it concerns the line and not the
        // register being read. Other failures name the register or the pair.
        if (r.exit == ExitPort)
            return c.fail(r.exit, r.message);
        if (!r.ok()) {
            QString what = QLatin1String(sorted[i]->name);
            if (n == 2)
                what += QLatin1Char('+') + QLatin1String(sorted[i + 1]->name);
            return c.fail(r.exit, QStringLiteral("reading %1 (%2): %3").arg(what, hex4(sorted[i]->address), r.message));
        }
        // value(k) yields 0 for a word that is not there instead of reaching past the end of the
        // vector.
        for (int k = 0; k < n; ++k)
            raw.insert(QLatin1String(sorted[i + k]->name), values.value(k));
        i += n;
    }
    return ExitOk;
}

// The raw member is signed for the Tenths and Plain encodings and unsigned for the rest: the word
// 0xFFF6 appears as -10 in the first case and as 65526 in the second. The fault member is present
// only for registers that can report one, so a consumer must allow for its absence.
QJsonObject fieldJson(const Register &r, quint16 raw)
{
    const Module::Decoded d = Module::decodeValue(r, raw);
    QJsonObject f{{QStringLiteral("value"), jsonValue(r, raw)},
                  {QStringLiteral("raw"), r.encoding == Module::Encoding::Tenths || r.encoding == Module::Encoding::Plain
                                              ? static_cast<qint16>(raw)
                                              : static_cast<int>(raw)},
                  {QStringLiteral("unit"), QString::fromUtf8(r.unit)}};
    if (r.fault)
        f.insert(QStringLiteral("fault"), d.fault);
    return f;
}

// Aligned columns ("name value unit"); the last column is not padded.
void printTable(Context &c, const QVector<QStringList> &rows)
{
    // First pass: find each column's width. The last cell of a row is left out, so a long closing
    // text does not widen the column for rows that go on. Rows may differ in length, and the list
    // of widths grows as longer ones turn up.
    QVector<int> width;
    for (const QStringList &r : rows)
        for (int i = 0; i + 1 < r.size(); ++i) {
            if (width.size() <= i)
                width.resize(i + 1);
            width[i] = qMax(width[i], r[i].size());
        }
    for (const QStringList &r : rows) {
        QString line;
        // Every cell but the last is padded to its column width plus two spaces: in a column 5
        // wide, "ch1" fills 7 places. The first pass has made a width for each column indexed
        // here.
        for (int i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(width[i] + 2) : r[i];
        c.out() << line.trimmed() << '\n';
    }
    c.out().flush();
}

QStringList valueRow(const Register &r, quint16 raw)
{
    const Module::Decoded d = Module::decodeValue(r, raw);
    // The unit follows its value; the values line up.
    QString value = d.text;
    // The unit is added only to a proper reading; a fault or an unknown value stands by its text
    // alone. The test on the first character skips registers whose unit is an empty string.
    if (!d.fault && d.known && *r.unit)
        value += QLatin1Char(' ') + QString::fromUtf8(r.unit);
    return {QLatin1String(r.name), value};
}

// Checks that a field exists and can be used in the wanted direction. It reports the problem
// itself and returns the exit code, or ExitOk; after ExitOk, findRegister with the same name is
// sure to find a register, and callers use its result without a null test.
int fieldProblem(Context &c, const QString &name, bool wantWritable)
{
    const Register *r = Module::findRegister(name);
    // The two flags select the list of names shown: the readable fields for a read, the writable
    // ones for a write.
    if (!r)
        return c.fail(ExitUsage, QStringLiteral("unknown field \"%1\" (fields: %2)")
                                     .arg(name, Module::fieldNames(!wantWritable, wantWritable).join(QStringLiteral(", "))));
    if (wantWritable && !r->writable)
        return c.fail(ExitUsage, QStringLiteral("%1 is read only").arg(name));
    if (!wantWritable && !r->readable)
        return c.fail(ExitUsage, QStringLiteral("%1 is write only").arg(name));
    return ExitOk;
}

// Checks all names before the line is set up, so a misspelt last field costs no exchange. Without
// arguments it takes every readable register in table order.
int cmdRead(Context &c)
{
    QVector<const Register *> regs;
    if (c.o.args.isEmpty()) {
        for (const Register &r : Module::registers())
            if (r.readable)
                regs << &r;
    } else {
        for (const QString &name : c.o.args) {
            if (const int e = fieldProblem(c, name, false))
                return e;
            const Register *r = Module::findRegister(name);
            // A field named twice is read and shown once, at its first place. The table keeps the
            // order of the arguments; in JSON the object orders its own keys.
            if (!regs.contains(r))
                regs << r;
        }
    }
    if (const int e = setUpLine(c))
        return e;
    QMap<QString, quint16> raw;
    if (const int e = readRegisters(c, regs, raw))
        return e;
    if (c.o.json) {
        QJsonObject fields;
        for (const Register *r : regs)
            fields.insert(QLatin1String(r->name), fieldJson(*r, raw.value(QLatin1String(r->name))));
        QJsonObject doc = lineJson(c.line);
        doc.insert(QStringLiteral("fields"), fields);
        printJson(c, doc);
    } else {
        QVector<QStringList> rows;
        for (const Register *r : regs)
            rows << valueRow(*r, raw.value(QLatin1String(r->name)));
        printTable(c, rows);
    }
    return ExitOk;
}

// ------------------------------------------------------------------ writing

struct Write {
    // Points into the register table and is not owned. cmdApply compares these pointers to tell
    // whether a field is to be written, so a register must be represented by one and the same
    // object throughout.
    const Register *reg;
    quint16 raw;
};

// One acknowledged write. With checked false the other two members say nothing about the module;
// cmdSet then prints null for verified, which keeps "not looked at" apart from "read back and
// different".
struct WriteOutcome {
    bool verified = false;  // read back and equal
    bool checked = false;   // read back at all
    quint16 readBack = 0;
};

// Writes each value, then reads it back unless told not to or the register
// cannot be read. A failure to talk ends at once; a mismatch is reported and
// the rest still written.
int writeAll(Context &c, const QVector<Write> &writes, bool verify, QMap<QString, WriteOutcome> &outcomes, bool &mismatch)
{
    // Set here and below but not reflected in the return value: a run with mismatches still
    // returns ExitOk, so the caller has to look at this flag too.
    mismatch = false;
    for (const Write &w : writes) {
        const QString name = QLatin1String(w.reg->name);
        const LinkResult r = c.link->write(w.reg->address, w.raw);
        if (r.exit == ExitPort)
            return c.fail(r.exit, r.message);
        if (!r.ok())
            return c.fail(r.exit, QStringLiteral("writing %1 (%2): %3").arg(name, hex4(w.reg->address), r.message));
        // A new station takes effect at once: talk to it there, unless we
        // talk to everyone at station 0.
        if (w.reg->address == Module::Reg::StationAddress && c.line.station != 0) {
            // Moves both the printed parameters and the link. When station 5 is set to 7, the
            // write goes to 5, while the read-back and everything after it go to 7; without this
            // the read-back would ask a station that is no longer there.
            c.line.station = w.raw;
            c.link->setStation(w.raw);
        }
        WriteOutcome oc;
        if (verify && w.reg->readable) {
            QVector<quint16> v;
            const LinkResult rb = c.link->read(w.reg->address, 1, v);
            // A module that takes a new rate, parity or stop bits at once no
            // longer hears this line; its acknowledgement of the write stands.
            if (rb.exit == ExitNoReply && w.reg->line && w.reg->address != Module::Reg::StationAddress) {
                *c.env.err << "vk83ctl: " << name << ": written, not read back: " << rb.message << Qt::endl;
                outcomes.insert(name, oc);
                continue;
            }
            // Ends the whole run. Values written before this point stay in the module, as nothing
            // is rolled back, and the remaining ones are not sent.
            if (!rb.ok())
                return c.fail(rb.exit, QStringLiteral("reading back %1 (%2): %3").arg(name, hex4(w.reg->address), rb.message));
            oc.checked = true;
            oc.readBack = v.value(0);
            // Both words pass through comparableWord, the same test cmdApply uses, so two words
            // that it maps to one value count as equal even if their bits differ.
            oc.verified = Module::comparableWord(*w.reg, oc.readBack) == Module::comparableWord(*w.reg, w.raw);
            if (!oc.verified) {
                mismatch = true;
                // Called for its message only; the loop goes on with the next value, and the flag
                // carries the failure to the caller.
                c.fail(ExitVerify, QStringLiteral("%1: wrote %2, read back %3")
                                       .arg(name, Module::decodeValue(*w.reg, w.raw).text,
                                            Module::decodeValue(*w.reg, oc.readBack).text));
            }
        }
        // Reached only after the module has accepted the write, so an entry under a name means
        // "written". cmdApply relies on that and asks only whether the name is present.
        outcomes.insert(name, oc);
    }
    return ExitOk;
}

// How the module is reached after its line settings change, and how to get
// it back to the factory line.
QString reachText(const QMap<QString, quint16> &line)
{
    // Expects all four line settings in the map; one that is absent would be decoded as the word 0
    // and shown as if it were real. cmdSet reads all four beforehand for this reason.
    auto text = [&](const char *name) {
        return Module::decodeValue(*Module::findRegister(QLatin1String(name)), line.value(QLatin1String(name))).text;
    };
    // The stop bits appear twice because the sentence and the suggested command can differ: for
    // 1.5 the sentence says 1.5 and the command says 1. For other values %4 and %5 are the same
    // text.
    return QStringLiteral(
               "The module now answers at station %1 (and at station 0), %2 baud, parity %3, %4 stop bit(s):\n"
               "  vk83ctl -a %1 -b %2 --parity %3 --stop-bits %5 read\n"
               "If it keeps the old line until it is powered off and on, do that first.\n"
               "To reset its line to 9600 baud, 8N1, station 1: power it up and within 2 s run\n"
               "  vk83ctl -b 9600 debug on\n")
        .arg(text("station"), text("baud"), text("parity"), text("stop_bits"),
             text("stop_bits") == QLatin1String("1.5") ? QStringLiteral("1") : text("stop_bits"));
}

// Parses and encodes every argument before the line is set up, so an error in the third assignment
// means that the first two are not sent either. Ordinary values and line settings are gathered
// apart, since the latter need --yes and have to be written last.
int cmdSet(Context &c)
{
    if (c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("set needs FIELD=VALUE (fields: %1)")
                                     .arg(Module::fieldNames(false, true).join(QStringLiteral(", "))));
    QVector<Write> writes, lineWrites;
    QStringList seen;
    for (const QString &arg : c.o.args) {
        // Splits at the first equals sign, so later ones belong to the value. The test below
        // refuses both an argument without the sign (-1) and one with no name before it, such as
        // "=5" (0).
        const int eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return c.fail(ExitUsage, QStringLiteral("\"%1\": expected FIELD=VALUE").arg(arg));
        const QString name = arg.left(eq);
        if (const int e = fieldProblem(c, name, true))
            return e;
        // Two values for one field would leave it open which one counts, and the outcomes, keyed
        // by name, could hold only one of them.
        if (seen.contains(name))
            return c.fail(ExitUsage, QStringLiteral("%1 is given twice").arg(name));
        seen << name;
        const Register *r = Module::findRegister(name);
        const Module::Encoded e = Module::encodeValue(*r, arg.mid(eq + 1));
        // raw is empty when the text does not encode for this register, and error then says why.
        // It must be tested before it is dereferenced below.
        if (!e.raw)
            return c.fail(ExitUsage, e.error);
        (r->line ? lineWrites : writes) << Write{r, *e.raw};
    }
    if (!lineWrites.isEmpty() && !c.o.yes) {
        QStringList names;
        for (const Write &w : lineWrites)
            names << QLatin1String(w.reg->name);
        return c.fail(ExitUsage, QStringLiteral("%1 changes how the module is reached; add --yes to change it")
                                     .arg(names.join(QStringLiteral(", "))));
    }
    // Line settings last, the station at the very end: until then the
    // module is still where we talk to it.
    std::sort(lineWrites.begin(), lineWrites.end(), [](const Write &a, const Write &b) {
        // Compares two truth values, and false sorts before true, so station moves behind the
        // rest: station, baud becomes baud, station. The other settings are equal to this
        // comparison, and their order among themselves is not guaranteed.
        return (a.reg->address == Module::Reg::StationAddress) < (b.reg->address == Module::Reg::StationAddress);
    });
    if (const int e = setUpLine(c))
        return e;

    // The present line settings, read before anything is written, because the module may no longer
    // hear this line afterwards. They supply what the user did not set: when only baud changes,
    // the station, parity and stop bits in the closing advice come from here.
    QMap<QString, quint16> line;
    if (!lineWrites.isEmpty()) {
        QVector<const Register *> regs;
        for (const char *n : {"station", "baud", "parity", "stop_bits"})
            regs << Module::findRegister(QLatin1String(n));
        if (const int e = readRegisters(c, regs, line))
            return e;
    }
    QMap<QString, WriteOutcome> outcomes;
    bool mismatch = false;
    const QVector<Write> all = writes + lineWrites;
    if (const int e = writeAll(c, all, !c.o.noVerify, outcomes, mismatch))
        return e;
    // Lays the new values over the old ones. It uses the words sent, not those read back, since a
    // changed rate may have made a read-back impossible.
    for (const Write &w : lineWrites)
        line.insert(QLatin1String(w.reg->name), w.raw);

    if (c.o.json) {
        QJsonObject fields;
        for (const Write &w : all) {
            const WriteOutcome oc = outcomes.value(QLatin1String(w.reg->name));
            QJsonObject f = fieldJson(*w.reg, w.raw);
            f.insert(QStringLiteral("verified"), oc.checked ? QJsonValue(oc.verified) : QJsonValue(QJsonValue::Null));
            if (oc.checked && !oc.verified)
                f.insert(QStringLiteral("read_back"), jsonValue(*w.reg, oc.readBack));
            fields.insert(QLatin1String(w.reg->name), f);
        }
        // Describes the line used for talking, with the station already moved if it was changed,
        // but with the old rate. The new rate, parity and stop bits are found under line_after.
        QJsonObject doc = lineJson(c.line);
        doc.insert(QStringLiteral("fields"), fields);
        if (!lineWrites.isEmpty()) {
            QJsonObject reach;
            for (auto it = line.cbegin(); it != line.cend(); ++it)
                reach.insert(it.key(), jsonValue(*Module::findRegister(it.key()), it.value()));
            doc.insert(QStringLiteral("line_after"), reach);
        }
        printJson(c, doc);
    } else if (!lineWrites.isEmpty()) {
        // In text mode a successful set prints only this advice, and only when a line setting was
        // written; otherwise it is silent.
        c.out() << reachText(line);
        c.out().flush();
    }
    return mismatch ? ExitVerify : ExitOk;
}

// ------------------------------------------------------------------ profiles

QVector<const Register *> profileRegisters()
{
    // Keeps the order of profileFields. Each name there must exist in the register table, because
    // readRegisters dereferences these pointers without a null test.
    QVector<const Register *> regs;
    for (const QString &name : profileFields())
        regs << Module::findRegister(name);
    return regs;
}

int cmdDump(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("dump takes no arguments (use -o FILE)"));
    if (const int e = setUpLine(c))
        return e;
    QMap<QString, quint16> raw;
    if (const int e = readRegisters(c, profileRegisters(), raw))
        return e;
    for (const QString &name : profileFields()) {
        // A value without a known meaning does not stop the dump. The notice goes to the error
        // stream, so JSON sent to standard output can still be parsed.
        const Module::Decoded d = Module::decodeValue(*Module::findRegister(name), raw.value(name));
        if (!d.known)
            *c.env.err << "vk83ctl: " << name << " reads " << d.text << ", written as null: apply leaves it alone"
                       << Qt::endl;
    }
    const QByteArray text = QJsonDocument(makeProfile(raw)).toJson(QJsonDocument::Indented);
    if (c.o.outFile.isEmpty() || c.o.outFile == QLatin1String("-")) {
        c.out() << QString::fromUtf8(text);
        c.out().flush();
        return ExitOk;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing profile as it was. The conditions are tried in order, and commit is
    // reached only when all the bytes were accepted.
    QSaveFile f(c.o.outFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return c.fail(ExitUsage, QStringLiteral("cannot write %1: %2").arg(c.o.outFile, f.errorString()));
    return ExitOk;
}

// Works in stages: parse the profile, read what the module holds, write only the differences, read
// everything again and report. The first read takes place with --dry-run too, as the differences
// cannot be known without it; that option only leaves out the writing.
int cmdApply(Context &c)
{
    if (c.o.args.size() != 1)
        return c.fail(ExitUsage, QStringLiteral("apply needs one profile file (- for standard input)"));
    const QString path = c.o.args.first();
    QFile f;
    bool opened = false;
    if (path == QLatin1String("-"))
        opened = f.open(stdin, QIODevice::ReadOnly);
    else {
        f.setFileName(path);
        opened = f.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return c.fail(ExitUsage, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    QVector<ProfileEntry> entries;
    QStringList problems;
    // Parsed before the line is set up. The problems are printed one by one, so the user sees the
    // whole list in a single run, and the module is not touched.
    if (!parseProfile(f.readAll(), entries, problems)) {
        for (const QString &p : problems)
            *c.env.err << "vk83ctl: " << path << ": " << p << Qt::endl;
        return ExitUsage;
    }
    if (const int e = setUpLine(c))
        return e;

    QVector<const Register *> regs;
    for (const ProfileEntry &e : entries)
        regs << e.reg;
    QMap<QString, quint16> before;
    if (const int e = readRegisters(c, regs, before))
        return e;
    QVector<Write> writes;
    // Fields that already agree are not written. An entry therefore ends up in this list exactly
    // when its comparable word differs from the module's, and a second apply of the same profile
    // normally writes nothing.
    for (const ProfileEntry &e : entries)
        if (Module::comparableWord(*e.reg, before.value(QLatin1String(e.reg->name))) != Module::comparableWord(*e.reg, e.raw))
            writes << Write{e.reg, e.raw};

    if (c.o.dryRun) {
        QJsonObject fields;
        QVector<QStringList> rows;
        for (const ProfileEntry &e : entries) {
            const QString name = QLatin1String(e.reg->name);
            const bool differs = std::any_of(writes.begin(), writes.end(), [&](const Write &w) { return w.reg == e.reg; });
            QString frame;
            if (differs) {
                // The six bytes of a Modbus "write single register" request in hex: station,
                // function 06, then address and value, high byte first. Station 1, address 0x0102
                // and value 0x0064 give "01 06 01 02 00 64", from which BuildFrame makes the frame
                // that is shown.
                const QString request = QStringLiteral("%1 06 %2 %3 %4 %5")
                                            .arg(c.line.station, 2, 16, QLatin1Char('0'))
                                            .arg(e.reg->address >> 8, 2, 16, QLatin1Char('0'))
                                            .arg(e.reg->address & 0xFF, 2, 16, QLatin1Char('0'))
                                            .arg(e.raw >> 8, 2, 16, QLatin1Char('0'))
                                            .arg(e.raw & 0xFF, 2, 16, QLatin1Char('0'));
                frame = GetHEXString(BuildFrame(request));
            }
            // A dry run shows the value the profile asks for, whereas the real run below shows
            // what the module reads afterwards.
            QJsonObject fj = fieldJson(*e.reg, e.raw);
            fj.insert(QStringLiteral("action"), differs ? QStringLiteral("write") : QStringLiteral("unchanged"));
            if (differs)
                fj.insert(QStringLiteral("frame"), frame);
            fields.insert(name, fj);
            QStringList row = valueRow(*e.reg, e.raw);
            row << (differs ? QStringLiteral("would send ") + frame : QStringLiteral("unchanged"));
            rows << row;
        }
        if (c.o.json) {
            QJsonObject doc = lineJson(c.line);
            doc.insert(QStringLiteral("dry_run"), true);
            doc.insert(QStringLiteral("fields"), fields);
            printJson(c, doc);
        } else {
            printTable(c, rows);
        }
        return ExitOk;
    }

    QMap<QString, WriteOutcome> outcomes;
    bool mismatch = false;
    // No read-back for each write here, since the read that follows covers these fields and the
    // unchanged ones as well. That also means mismatch is still false when the loop below starts.
    if (const int e = writeAll(c, writes, false, outcomes, mismatch))
        return e;
    // Everything the profile names is read back, written or not.
    QMap<QString, quint16> after;
    if (const int e = readRegisters(c, regs, after))
        return e;
    QJsonObject fields;
    QVector<QStringList> rows;
    for (const ProfileEntry &e : entries) {
        const QString name = QLatin1String(e.reg->name);
        const quint16 now = after.value(name);
        const bool written = outcomes.contains(name);
        const bool ok = Module::comparableWord(*e.reg, now) == Module::comparableWord(*e.reg, e.raw);
        // A difference takes precedence over having been written: a field that was sent but did
        // not take is reported as "differs", not as "written".
        const QString status = !ok ? QStringLiteral("differs") : written ? QStringLiteral("written") : QStringLiteral("unchanged");
        if (!ok) {
            mismatch = true;
            c.fail(ExitVerify, QStringLiteral("%1: profile has %2, module reads %3")
                                   .arg(name, Module::decodeValue(*e.reg, e.raw).text, Module::decodeValue(*e.reg, now).text));
        }
        QJsonObject fj = fieldJson(*e.reg, now);
        fj.insert(QStringLiteral("status"), status);
        if (!ok)
            fj.insert(QStringLiteral("expected"), jsonValue(*e.reg, e.raw));
        fields.insert(name, fj);
        QStringList row = valueRow(*e.reg, now);
        row << status;
        rows << row;
    }
    if (c.o.json) {
        QJsonObject doc = lineJson(c.line);
        doc.insert(QStringLiteral("fields"), fields);
        printJson(c, doc);
    } else {
        printTable(c, rows);
    }
    return mismatch ? ExitVerify : ExitOk;
}

// ------------------------------------------------------------------ watch

void sleepUntil(qint64 deadlineMs, const QElapsedTimer &clock)
{
    // Short slices, so that Ctrl-C ends the wait at once.
    while (!g_stop) {
        // The deadline is absolute and the clock is read anew on each turn, so inexact slices do
        // not add up. A deadline already past returns without sleeping.
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return;
        // At most 50 ms at a time, which becomes 0 s and 50,000,000 ns below. nanosleep may return
        // early on a signal; its result can be ignored because the loop tests the flag and the
        // time left again.
        const qint64 step = qMin<qint64>(left, 50);
        struct timespec ts {static_cast<time_t>(step / 1000), static_cast<long>((step % 1000) * 1000000)};
        nanosleep(&ts, nullptr);
    }
}

// Takes samples until the count is reached or a stop is requested. A lost reply only leaves a gap,
// while a port failure ends the command. The output form is chosen anew for each sample, but all
// forms draw on the same two maps.
int cmdWatch(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("watch takes no fields: it reads ch1, ch2 and module_temp"));
    if (c.o.json && c.o.csv)
        return c.fail(ExitUsage, QStringLiteral("--json and --csv exclude each other"));
    if (const int e = setUpLine(c))
        return e;
    const Register *ch1 = Module::findRegister(QStringLiteral("ch1"));
    const Register *ch2 = Module::findRegister(QStringLiteral("ch2"));
    const Register *mod = Module::findRegister(QStringLiteral("module_temp"));
    // The order is relied on below: index 0 is ch1, 1 is ch2 and 2 is module_temp.
    const QVector<const Register *> regs{ch1, ch2, mod};

    if (c.o.csv) {
        c.out() << "time,ch1,ch2,module_temp\n";
        c.out().flush();
    }
    QElapsedTimer clock;
    clock.start();
    // Whole milliseconds and at least 1: 0.5 s gives 500, and 0 gives 1, a deadline that any real
    // exchange has passed already, so sampling then runs as fast as the line allows.
    const qint64 intervalMs = qMax<qint64>(1, qRound64(c.o.interval * 1000.0));
    int answered = 0;
    // A count of 0 means no limit. Lost samples count as well, so --count bounds the rows and not
    // the replies.
    for (int n = 0; (c.o.count == 0 || n < c.o.count) && !g_stop; ++n) {
        // Due times are reckoned from the start and not from the previous sample, so the time
        // spent reading does not shift them: at 1000 ms, sample 3 is due at 3000 ms. After a slow
        // sample the next ones follow without a pause until the schedule is caught up.
        if (n > 0)
            sleepUntil(n * intervalMs, clock);
        // The wait also ends when a stop is requested; leaving here avoids one more sample after
        // Ctrl-C.
        if (g_stop)
            break;
        // Converted to an explicit UTC offset because Qt writes the offset into an ISO string only
        // then. Without it, log times would be ambiguous when the clocks change.
        const QString time = QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                 .toString(Qt::ISODateWithMs);
        // Each register on its own: one lost reply loses one cell.
        QMap<QString, quint16> raw;
        QMap<QString, bool> have;
        // Two exchanges per sample: ch1 and ch2 come from one read of two registers, module_temp
        // from its own. A lost first reply therefore empties both channels but leaves module_temp.
        for (const auto &[first, count] : {std::pair<const Register *, int>{ch1, 2}, {mod, 1}}) {
            QVector<quint16> v;
            const LinkResult r = c.link->read(first->address, count, v);
            if (r.exit == ExitPort)
                return c.fail(r.exit, QStringLiteral("watch: %1").arg(r.message));
            if (!r.ok()) {
                *c.env.err << "vk83ctl: " << time << ": reading " << first->name << ": " << r.message << Qt::endl;
                continue;
            }
            for (int k = 0; k < count; ++k) {
                // Maps the word to its field: k itself, 0 or 1, for the read that starts at ch1,
                // and index 2 for the single word of module_temp.
                raw.insert(QLatin1String(regs[first == ch1 ? k : 2]->name), v.value(k));
                have.insert(QLatin1String(regs[first == ch1 ? k : 2]->name), true);
            }
        }
        if (!have.isEmpty())
            ++answered;
        if (c.o.json) {
            QJsonObject doc{{QStringLiteral("time"), time}};
            for (const Register *r : regs) {
                const QString name = QLatin1String(r->name);
                // A missing reading is written as null and its key kept, so every line has the
                // same members. Compact form below holds each object on one line, which lets a
                // reader parse the log line by line.
                doc.insert(name, have.value(name) ? fieldJson(*r, raw.value(name)) : QJsonValue(QJsonValue::Null));
            }
            c.out() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)) << '\n';
        } else if (c.o.csv) {
            QStringList cells{time};
            for (const Register *r : regs) {
                const QString name = QLatin1String(r->name);
                // An empty cell keeps the number of columns constant when a reply was lost.
                cells << (have.value(name) ? Module::decodeValue(*r, raw.value(name)).text : QString());
            }
            c.out() << cells.join(QLatin1Char(',')) << '\n';
        } else {
            QString line = time;
            for (const Register *r : regs) {
                const QString name = QLatin1String(r->name);
                const Module::Decoded d = Module::decodeValue(*r, raw.value(name));
                // Whether there was a reply has to be asked first: for a lost one, raw gives 0,
                // which would decode to a value that looks genuine.
                const QString v = !have.value(name) ? QStringLiteral("-") : d.fault ? QStringLiteral("fault") : d.text + QStringLiteral(" \u00B0C");
                line += QStringLiteral("  %1 %2").arg(name, v.leftJustified(8));
            }
            c.out() << line.trimmed() << '\n';
        }
        // Flushed after every sample, so that a pipe or a followed log file sees it at once
        // instead of when a buffer fills up.
        c.out().flush();
    }
    // One sample with at least one answered read is enough for success. Stopping before any reply
    // came gives ExitNoReply, just as a full run of lost samples does.
    return answered > 0 ? ExitOk : c.fail(ExitNoReply, QStringLiteral("watch: no sample got a reply"));
}

// ------------------------------------------------------------------ debug

int cmdDebug(Context &c)
{
    // The size is tested first because the other two tests index the first argument. The words are
    // matched exactly, in lower case.
    if (c.o.args.size() != 1 || (c.o.args[0] != QLatin1String("on") && c.o.args[0] != QLatin1String("off")))
        return c.fail(ExitUsage, QStringLiteral("debug takes on or off"));
    const bool on = c.o.args[0] == QLatin1String("on");
    // The window's values, from the same settings.
    const quint16 value = on ? Module::parseDebugValue(SettingsStore::GetSetting(QStringLiteral("Module"), QStringLiteral("DebugEnter"),
                                                                                 QStringLiteral("5AA5")),
                                                       Module::kDebugEnterDefault)
                             : Module::parseDebugValue(SettingsStore::GetSetting(QStringLiteral("Module"), QStringLiteral("DebugLeave"),
                                                                                 QStringLiteral("A55A")),
                                                       Module::kDebugLeaveDefault);
    if (const int e = setUpLine(c))
        return e;
    // A bare write without read-back, so success means that the module acknowledged it, not that
    // its mode was checked. In text mode nothing is printed on success.
    const LinkResult r = c.link->write(Module::Reg::DebugMode, value);
    if (!r.ok())
        return c.fail(r.exit, QStringLiteral("writing debug %1 (%2): %3").arg(c.o.args[0], hex4(Module::Reg::DebugMode), r.message));
    if (c.o.json) {
        QJsonObject doc = lineJson(c.line);
        doc.insert(QStringLiteral("debug"), on);
        printJson(c, doc);
    }
    return ExitOk;
}

// ------------------------------------------------------------------ ports, scan

int cmdPorts(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("ports takes no arguments"));
    PortMap map;
    map.rebuild();
    // Empty when no port is remembered. It then equals none of the names built below, and no row
    // is marked.
    const QString remembered = rememberedPort();
    QJsonArray list;
    QVector<QStringList> rows;
    for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it) {
        const QString name = QStringLiteral("COM%1").arg(it.key());
        list << QJsonObject{{QStringLiteral("name"), name},
                            {QStringLiteral("device"), it.value()},
                            {QStringLiteral("remembered"), name == remembered}};
        // Only the remembered port gets a third cell. printTable accepts rows of unequal length,
        // so the others need no empty filler.
        QStringList row{name, it.value()};
        if (name == remembered)
            row << QStringLiteral("(remembered)");
        rows << row;
    }
    if (c.o.json)
        printJson(c, QJsonObject{{QStringLiteral("ports"), list}});
    else
        printTable(c, rows);
    return ExitOk;
}

// Tries each port at each rate and asks each station for its RandomId register. Without --stations
// it leaves a port at the first rate that answers; with --stations it goes through all rates. It
// makes its own links and does not use setUpLine, because the parameters change from one attempt
// to the next.
int cmdScan(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("scan takes no arguments (use --ports, --rates, --stations)"));
    // Ports: the list given, else every port the window numbers.
    QStringList ports;
    // Whether the user chose the ports. It decides further down if a port that cannot be opened is
    // worth a message, or is just one of many found on the system. --ports takes precedence over a
    // single port.
    const bool named = !c.o.ports.isEmpty() || !c.o.port.isEmpty();
    if (!c.o.ports.isEmpty()) {
        for (const QString &p : c.o.ports.split(QLatin1Char(','), Qt::SkipEmptyParts))
            ports << p.trimmed();
    } else if (!c.o.port.isEmpty()) {
        ports << c.o.port;
    } else {
        PortMap map;
        map.rebuild();
        for (auto it = map.entries().cbegin(); it != map.entries().cend(); ++it)
            ports << QStringLiteral("COM%1").arg(it.key());
    }
    QList<int> rates;
    if (!c.o.rates.isEmpty()) {
        for (const QString &r : c.o.rates.split(QLatin1Char(','))) {
            bool ok = false;
            const int rate = r.trimmed().toInt(&ok);
            // One bad entry refuses the whole list before any port is opened. That includes an
            // empty one, as in "9600,,19200", since empty parts are not skipped here as they are
            // for ports.
            if (!ok || !ModbusLink::rateUsable(rate))
                return c.fail(ExitUsage, QStringLiteral("--rates: %1 is no rate the line can run at").arg(r));
            rates << rate;
        }
    } else if (c.o.baud) {
        rates << c.o.baud;
    } else {
        // The module's rates, the common ones first.
        rates = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 600, 300};
    }
    QList<int> stations{c.o.station};
    const bool inventory = !c.o.stations.isEmpty();
    if (inventory && !parseNumberList(c.o.stations, 0, 247, stations))
        return c.fail(ExitUsage, QStringLiteral("--stations %1: expected a list such as 1-247 or 1,5,9").arg(c.o.stations));
    if (ports.isEmpty())
        return c.fail(ExitPort, QStringLiteral("scan: no serial ports here"));

    QJsonArray found;
    QVector<QStringList> rows;
    // Ports that got through without a port failure, whether or not anything answered. Together
    // with the last error it tells "no port could be opened" from "nobody replied" at the end.
    int opened = 0;
    int lastPortError = ExitOk;
    for (const QString &port : ports) {
        QString device, error;
        if (!resolvePort(port, device, error)) {
            c.fail(ExitPort, error);
            lastPortError = ExitPort;
            continue;
        }
        bool portOk = true;
        for (int rate : rates) {
            LineParams p;
            p.device = device;
            p.baud = rate;
            p.parity = c.o.parity;
            p.stopBits = c.o.stopBits;
            // Long enough for the request and a reply at this rate.
            const int wireMs = (8 + 7) * 11 * 1000 / rate;
            p.timeoutMs = c.o.timeoutSet ? c.o.timeoutMs : 100 + wireMs;
            // Most attempts of a search are expected to meet silence, and each retry would add
            // another full timeout to every one of them.
            p.retries = 0;
            p.rs485 = c.o.rs485;
            p.verbose = c.o.verbose;
            // A new link for each rate, closed by its owner at the end of the turn. The stations
            // at that rate share it and only change the address.
            std::unique_ptr<Link> link = c.env.makeLink(p);
            bool any = false;
            for (int station : stations) {
                link->setStation(station);
                QVector<quint16> v;
                const LinkResult r = link->read(Module::Reg::RandomId, 1, v);
                if (r.exit == ExitPort) {
                    // Ports found on the system that cannot be opened are
                    // passed over quietly, as the window leaves them out.
                    if (named || c.o.verbose)
                        c.fail(ExitPort, r.message);
                    lastPortError = ExitPort;
                    // Leaves the station loop here and the rate loop after it: a port that fails
                    // is not tried at the remaining rates. Modules already found on it stay in the
                    // list.
                    portOk = false;
                    break;
                }
                // Only silence counts as nobody there. Any other result that gets past the port
                // check makes a row, with or without a random_id.
                if (r.exit == ExitNoReply)
                    continue;
                any = true;
                QJsonObject m{{QStringLiteral("port"), port},
                              {QStringLiteral("device"), device},
                              {QStringLiteral("baud"), rate},
                              {QStringLiteral("station"), station}};
                QStringList row{port, device, QString::number(rate), QStringLiteral("station %1").arg(station)};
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
            // An inventory goes on through the other rates, since stations on one bus may be set
            // to different ones.
            if (any && !inventory)
                break; // one module per port at its one station: found
        }
        if (portOk)
            ++opened;
    }
    if (c.o.json)
        printJson(c, QJsonObject{{QStringLiteral("modules"), found}});
    else
        printTable(c, rows);
    // One module found makes the scan a success, even if other ports failed on the way.
    if (!found.isEmpty())
        return ExitOk;
    // No port worked. If the errors were already printed one by one, only the code is returned;
    // otherwise this one message stands for all those passed over quietly.
    if (opened == 0 && lastPortError)
        return named || c.o.verbose ? lastPortError
                                    : c.fail(lastPortError, QStringLiteral("scan: no port could be opened (-v names each)"));
    return c.fail(ExitNoReply, QStringLiteral("scan: no module answered"));
}

} // namespace

// Does nothing but store the flag, which keeps it fit to be called from a signal handler. An
// exchange under way is not broken off; watch sees the flag before its next sample or within a
// slice of its wait.
void requestStop()
{
    g_stop = 1;
}

bool stopRequested()
{
    return g_stop != 0;
}

// Compares the command name exactly and returns the handler's exit code unchanged. The Context
// lives on this frame, so the link a handler created is closed when run returns.
int run(const Options &o, Env &env)
{
    Context c{o, env, LineParams(), nullptr};
    if (o.command == QLatin1String("read"))
        return cmdRead(c);
    if (o.command == QLatin1String("set"))
        return cmdSet(c);
    if (o.command == QLatin1String("dump"))
        return cmdDump(c);
    if (o.command == QLatin1String("apply"))
        return cmdApply(c);
    if (o.command == QLatin1String("watch"))
        return cmdWatch(c);
    if (o.command == QLatin1String("debug"))
        return cmdDebug(c);
    if (o.command == QLatin1String("ports"))
        return cmdPorts(c);
    if (o.command == QLatin1String("scan"))
        return cmdScan(c);
    return c.fail(ExitUsage, QStringLiteral("unknown command \"%1\"").arg(o.command));
}

} // namespace Cli
