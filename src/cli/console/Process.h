#pragma once
// What the whole program shares, whichever part it is in: its exit codes,
// each meaning one thing, its one way of saying something on standard error,
// and whether it was asked to stop.

#include <QString>
#include <QTextStream>

namespace Cli {

// Exit codes, each meaning one thing.
enum Exit {
    ExitOk = 0,
    ExitUsage = 1,     // usage or invalid input: nothing was sent
    ExitPort = 2,      // port missing, busy, not permitted, or lost
    ExitNoReply = 3,   // no valid reply after the retries
    ExitException = 4, // the module answered with a Modbus exception
    ExitVerify = 5,    // read-back differs from what was written
    ExitOutput = 6,    // the module was read, but the output file could not be written
};

// "vk83ctl: message" on err, flushed.
void printError(QTextStream &err, const QString &message);

// Set from a signal handler (Ctrl-C, SIGTERM): watch ends within the try it
// is making.
void setStopRequested();
// Whether a stop was asked for: an exchange then makes no further try.
bool stopRequested();

} // namespace Cli
