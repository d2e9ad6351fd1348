#pragma once
// Reading and writing the module's fields over the command's link, with
// every failure printed and turned into its exit code.

#include "Context.h"
#include "RegisterTable.h"

#include <QMap>
#include <QVector>

namespace Cli {

// ExitUsage, printed, when name is no field or cannot be read (or written).
int fieldProblem(Context &c, const QString &name, bool wantWritable);

// Reads the registers, in as few exchanges as the module allows; fills raw by
// field name.
int readRegisters(Context &c, const QVector<const Module::Register *> &regs, QMap<QString, quint16> &raw);

struct Write {
    const Module::Register *reg;
    quint16 raw;
};

struct WriteOutcome {
    bool verified = false;  // read back and equal
    bool checked = false;   // read back at all
    quint16 readBack = 0;
};

// Writes each value, then reads it back unless told not to or the register
// cannot be read. A failure to talk ends at once; a mismatch is reported and
// the rest still written.
int writeAll(Context &c, const QVector<Write> &writes, bool verify, QMap<QString, WriteOutcome> &outcomes,
             bool &mismatch);

// When the register keeps less than was typed (tenths: 1.25 is stored as
// 1.2), what it keeps, as a note for the user; empty when it keeps the value
// as typed.
QString roundingNote(const Module::Register &r, const QString &typed, quint16 raw);

} // namespace Cli
