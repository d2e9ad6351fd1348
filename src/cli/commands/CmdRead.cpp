// vk83ctl read: fields by name, or every readable field.
#include "LineChoice.h"
#include "Output.h"
#include "RegisterIO.h"

using Module::Register;

namespace Cli {

// Collects the registers first, reads them all, then prints, so a failed read returns its exit
// code without partial output.
int cmdRead(Context &c)
{
    QVector<const Register *> regs;
    if (c.o.args.isEmpty()) {
        for (const Register &r : Module::registers())
            if (r.readable)
                regs << &r;
    } else {
        for (const QString &name : c.o.args) {
            // Every name is checked before the line is set up. The lookup below relies on this, as
            // its pointer is used without a null test.
            if (const int e = fieldProblem(c, name, false))
                return e;
            const Register *r = Module::findRegister(name);
            // A field named twice is read and shown once, at its first place.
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
        // raw is keyed by register name, and a key not present would read as 0.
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

} // namespace Cli
