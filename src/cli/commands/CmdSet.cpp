// vk83ctl set: fields written, read back and compared; the line settings last.
#include "LineChoice.h"
#include "Output.h"
#include "Profile.h"
#include "RegisterIO.h"

using Module::Register;

namespace Cli {

namespace {

// How the module is reached after its line settings change, and how to get
// it back to the factory line.
QString reachText(const QMap<QString, quint16> &line)
{
    auto text = [&](const char *name) {
        return Module::decodeValue(*Module::findRegister(QLatin1String(name)), line.value(QLatin1String(name))).text;
    };
    // A PC port has no 1.5 stop bits; one stop bit hears the module, as the
    // extra half bit is only idle line before the next character.
    const bool halfBit = text("stop_bits") == QLatin1String("1.5");
    return QStringLiteral(
               "The module now answers at station %1 (and at station 0), %2 baud, parity %3, %4 stop bit(s):\n"
               "  vk83ctl -a %1 -b %2 --parity %3 --stop-bits %5 read\n"
               "%6"
               "If it keeps the old line until it is powered off and on, do that first.\n"
               "To reset its line to 9600 baud, 8N1, station 1: power it up and within 2 s run\n"
               "  vk83ctl -b 9600 debug on\n")
        .arg(text("station"), text("baud"), text("parity"), text("stop_bits"),
             halfBit ? QStringLiteral("1") : text("stop_bits"),
             halfBit
                 ? QStringLiteral("(--stop-bits 1: a PC port has no 1.5 stop bits, and one stop bit hears the module:\n"
                                  "its extra half bit is idle line before the next character.)\n")
                 : QString());
}

} // namespace

int cmdSet(Context &c)
{
    if (c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("set needs FIELD=VALUE (fields: %1)")
                                     .arg(Module::fieldNames(false, true).join(QStringLiteral(", "))));
    QVector<Write> writes, lineWrites;
    QStringList seen;
    QVector<std::pair<QString, QString>> rounded; // field, what the module keeps of the value typed
    for (const QString &arg : c.o.args) {
        const int eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return c.fail(ExitUsage, QStringLiteral("\"%1\": expected FIELD=VALUE").arg(arg));
        const QString name = arg.left(eq);
        if (const int e = fieldProblem(c, name, true))
            return e;
        if (seen.contains(name))
            return c.fail(ExitUsage, QStringLiteral("%1 is given twice").arg(name));
        seen << name;
        const Register *r = Module::findRegister(name);
        const Module::Encoded e = Module::encodeValue(*r, arg.mid(eq + 1));
        if (!e.raw)
            return c.fail(ExitUsage, e.error);
        (r->line ? lineWrites : writes) << Write{r, *e.raw};
        if (const QString note = roundingNote(*r, arg.mid(eq + 1), *e.raw); !note.isEmpty())
            rounded.append({name, note});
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
        return (a.reg->address == Module::Reg::StationAddress) < (b.reg->address == Module::Reg::StationAddress);
    });
    if (const int e = setUpLine(c))
        return e;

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
    for (const Write &w : lineWrites)
        line.insert(QLatin1String(w.reg->name), w.raw);
    // Said once the module holds it; a value read back otherwise has had
    // its own message. The exit stays as it is: the module holds the value
    // nearest to the one asked for, and a script that sets computed values
    // must not fail on their last digit.
    for (const auto &[name, note] : rounded) {
        const WriteOutcome oc = outcomes.value(name);
        if (!oc.checked || oc.verified)
            c.warn(note);
    }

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
        c.out() << reachText(line);
        c.out().flush();
    }
    return mismatch ? ExitVerify : ExitOk;
}

} // namespace Cli
