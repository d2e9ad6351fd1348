#include "RegisterIO.h"

#include "Output.h"

#include <QLocale>

using Module::Register;

namespace Cli {

int fieldProblem(Context &c, const QString &name, bool wantWritable)
{
    const Register *r = Module::findRegister(name);
    if (!r)
        return c.fail(ExitUsage,
                      QStringLiteral("unknown field \"%1\" (fields: %2)")
                          .arg(name, Module::fieldNames(!wantWritable, wantWritable).join(QStringLiteral(", "))));
    if (wantWritable && !r->writable)
        return c.fail(ExitUsage, QStringLiteral("%1 is read only").arg(name));
    if (!wantWritable && !r->readable)
        return c.fail(ExitUsage, QStringLiteral("%1 is write only").arg(name));
    return ExitOk;
}

int readRegisters(Context &c, const QVector<const Register *> &regs, QMap<QString, quint16> &raw)
{
    QVector<const Register *> sorted = regs;
    std::sort(sorted.begin(), sorted.end(),
              [](const Register *a, const Register *b) { return a->address < b->address; });
    for (int i = 0; i < sorted.size();) {
        int n = 1;
        if (i + 1 < sorted.size() && Module::readTogether(*sorted[i], *sorted[i + 1]))
            n = 2;
        QVector<quint16> values;
        const LinkResult r = c.link->read(sorted[i]->address, n, values);
        if (r.exit == ExitPort)
            return c.fail(r.exit, r.message);
        if (!r.ok()) {
            QString what = QLatin1String(sorted[i]->name);
            if (n == 2)
                what += QLatin1Char('+') + QLatin1String(sorted[i + 1]->name);
            return c.fail(r.exit, QStringLiteral("reading %1 (%2): %3").arg(what, hex4(sorted[i]->address), r.message));
        }
        for (int k = 0; k < n; ++k)
            raw.insert(QLatin1String(sorted[i + k]->name), values.value(k));
        i += n;
    }
    return ExitOk;
}

int writeAll(Context &c, const QVector<Write> &writes, bool verify, QMap<QString, WriteOutcome> &outcomes,
             bool &mismatch)
{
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
                c.warn(QStringLiteral("%1: written, not read back: %2").arg(name, rb.message));
                outcomes.insert(name, oc);
                continue;
            }
            if (!rb.ok())
                return c.fail(rb.exit,
                              QStringLiteral("reading back %1 (%2): %3").arg(name, hex4(w.reg->address), rb.message));
            oc.checked = true;
            oc.readBack = v.value(0);
            oc.verified = Module::comparableWord(*w.reg, oc.readBack) == Module::comparableWord(*w.reg, w.raw);
            if (!oc.verified) {
                mismatch = true;
                c.warn(QStringLiteral("%1: wrote %2, read back %3")
                           .arg(name, Module::decodeValue(*w.reg, w.raw).text,
                                Module::decodeValue(*w.reg, oc.readBack).text));
            }
        }
        outcomes.insert(name, oc);
    }
    return ExitOk;
}

QString roundingNote(const Register &r, const QString &typed, quint16 raw)
{
    const Module::Decoded stored = Module::decodeValue(r, raw);
    bool ok = false;
    const double number = QLocale::c().toDouble(typed.trimmed(), &ok);
    if (!ok || !stored.numeric || stored.fault || number == stored.number)
        return QString();
    return QStringLiteral("%1: %2 is stored as %3: the module keeps tenths (the nearest, halves to even)")
        .arg(QLatin1String(r.name), typed.trimmed(), stored.text);
}

} // namespace Cli
