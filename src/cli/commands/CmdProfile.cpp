// vk83ctl dump and apply: the measurement profile out of a module and into one.
#include "LineChoice.h"
#include "Output.h"
#include "RegisterIO.h"
#include "FrameCodec.h"
#include "Profile.h"
#include "RtuJudge.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

using Module::Register;

namespace Cli {

namespace {

QVector<const Register *> profileRegisters()
{
    QVector<const Register *> regs;
    for (const QString &name : profileFields())
        regs << Module::findRegister(name);
    return regs;
}

} // namespace

int cmdDump(Context &c)
{
    if (!c.o.args.isEmpty())
        return c.fail(ExitUsage, QStringLiteral("dump takes no arguments (use -o FILE)"));
    // The file is opened before the module is read, so that a folder that
    // is not there or not writable is refused with nothing sent. Until it is
    // committed, the file named keeps what it held.
    const bool toFile = !c.o.outFile.isEmpty() && c.o.outFile != QLatin1String("-");
    QSaveFile f(c.o.outFile);
    if (toFile && !f.open(QIODevice::WriteOnly | QIODevice::Text))
        return c.fail(ExitUsage, QStringLiteral("cannot write %1: %2").arg(c.o.outFile, f.errorString()));
    if (const int e = setUpLine(c))
        return e;
    QMap<QString, quint16> raw;
    if (const int e = readRegisters(c, profileRegisters(), raw))
        return e;
    for (const QString &name : profileFields()) {
        const Module::Decoded d = Module::decodeValue(*Module::findRegister(name), raw.value(name));
        if (!d.known)
            c.warn(QStringLiteral("%1 reads %2, written as null: apply leaves it alone").arg(name, d.text));
    }
    const QByteArray text = QJsonDocument(makeProfile(raw)).toJson(QJsonDocument::Indented);
    if (!toFile) {
        c.out() << QString::fromUtf8(text);
        c.out().flush();
        return ExitOk;
    }
    if (f.write(text) != text.size() || !f.commit())
        return c.fail(ExitOutput,
                      QStringLiteral("read the module, but cannot write %1: %2").arg(c.o.outFile, f.errorString()));
    return ExitOk;
}

namespace {

// The profile named on the command line, read and parsed; an exit code when
// it cannot be.
int loadProfile(Context &c, QVector<ProfileEntry> &entries)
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
    // Read up to one byte past the bound, whatever the file is: a device or
    // a pipe that never ends is refused there, not waited out.
    QByteArray text;
    while (text.size() <= kProfileMaxBytes) {
        const QByteArray chunk = f.read(kProfileMaxBytes + 1 - text.size());
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    if (f.error() != QFileDevice::NoError)
        return c.fail(ExitUsage, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    if (text.size() > kProfileMaxBytes)
        return c.fail(
            ExitUsage,
            QStringLiteral("%1: longer than %2 KiB, which no profile is").arg(path).arg(kProfileMaxBytes / 1024));
    QStringList problems;
    if (!parseProfile(text, entries, problems)) {
        for (const QString &p : problems)
            c.warn(QStringLiteral("%1: %2").arg(path, p));
        return ExitUsage;
    }
    return ExitOk;
}

// The fields whose value the module does not hold yet.
QVector<Write> changedFields(const QVector<ProfileEntry> &entries, const QMap<QString, quint16> &before)
{
    QVector<Write> writes;
    for (const ProfileEntry &e : entries)
        if (Module::comparableWord(*e.reg, before.value(QLatin1String(e.reg->name))) !=
            Module::comparableWord(*e.reg, e.raw))
            writes << Write{e.reg, e.raw};
    return writes;
}

void printFields(Context &c, const QJsonObject &fields, const QVector<QStringList> &rows, bool dryRun)
{
    if (c.o.json) {
        QJsonObject doc = lineJson(c.line);
        if (dryRun)
            doc.insert(QStringLiteral("dry_run"), true);
        doc.insert(QStringLiteral("fields"), fields);
        printJson(c, doc);
    } else {
        printTable(c, rows);
    }
}

// --dry-run: each field, and the frame that would write it where it differs.
void printDryRun(Context &c, const QVector<ProfileEntry> &entries, const QVector<Write> &writes)
{
    QJsonObject fields;
    QVector<QStringList> rows;
    for (const ProfileEntry &e : entries) {
        const bool differs = std::any_of(writes.begin(), writes.end(), [&](const Write &w) { return w.reg == e.reg; });
        const QString frame =
            differs ? GetHEXString(Rtu::Request::write(c.line.station, e.reg->address, e.raw).frame()) : QString();
        QJsonObject fj = fieldJson(*e.reg, e.raw);
        fj.insert(QStringLiteral("action"), differs ? QStringLiteral("write") : QStringLiteral("unchanged"));
        if (differs)
            fj.insert(QStringLiteral("frame"), frame);
        fields.insert(QLatin1String(e.reg->name), fj);
        QStringList row = valueRow(*e.reg, e.raw);
        row << (differs ? QStringLiteral("would send ") + frame : QStringLiteral("unchanged"));
        rows << row;
    }
    printFields(c, fields, rows, true);
}

// Each field as read back after the writes: written, unchanged, or differs
// from the profile (then mismatch is set).
void printApplied(Context &c, const QVector<ProfileEntry> &entries, const QMap<QString, WriteOutcome> &outcomes,
                  const QMap<QString, quint16> &after, bool &mismatch)
{
    QJsonObject fields;
    QVector<QStringList> rows;
    for (const ProfileEntry &e : entries) {
        const QString name = QLatin1String(e.reg->name);
        const quint16 now = after.value(name);
        const bool written = outcomes.contains(name);
        const bool ok = Module::comparableWord(*e.reg, now) == Module::comparableWord(*e.reg, e.raw);
        const QString status = !ok       ? QStringLiteral("differs")
                               : written ? QStringLiteral("written")
                                         : QStringLiteral("unchanged");
        if (!ok) {
            mismatch = true;
            c.warn(QStringLiteral("%1: profile has %2, module reads %3")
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
        if (ok)
            if (const QString note = roundingNote(*e.reg, e.typed, e.raw); !note.isEmpty())
                c.warn(note);
    }
    printFields(c, fields, rows, false);
}

} // namespace

int cmdApply(Context &c)
{
    QVector<ProfileEntry> entries;
    if (const int e = loadProfile(c, entries))
        return e;
    if (const int e = setUpLine(c))
        return e;

    QVector<const Register *> regs;
    for (const ProfileEntry &e : entries)
        regs << e.reg;
    QMap<QString, quint16> before;
    if (const int e = readRegisters(c, regs, before))
        return e;
    const QVector<Write> writes = changedFields(entries, before);
    if (c.o.dryRun) {
        printDryRun(c, entries, writes);
        return ExitOk;
    }

    QMap<QString, WriteOutcome> outcomes;
    bool mismatch = false;
    if (const int e = writeAll(c, writes, false, outcomes, mismatch))
        return e;
    // Everything the profile names is read back, written or not.
    QMap<QString, quint16> after;
    if (const int e = readRegisters(c, regs, after))
        return e;
    printApplied(c, entries, outcomes, after, mismatch);
    return mismatch ? ExitVerify : ExitOk;
}

} // namespace Cli
