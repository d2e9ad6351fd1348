#pragma once
// vk83ctl's commands, one row each, as git keeps its builtins: the row feeds
// the parser (which commands exist, which options each owns), dispatch,
// --help and the bash completion. A new command is a row in CommandTable.cpp
// and its handler.

#include "Context.h"

#include <QStringList>
#include <QVector>

namespace Cli {

// What the bash completion offers as a command's arguments.
enum class Arguments {
    None,        // only options
    ReadFields,  // readable field names
    Assignments, // FIELD=VALUE of writable fields
    JsonFile,    // a file, *.json offered first
    OnOff,       // on or off
};

struct Command {
    const char *name;
    const char *synopsis; // what follows the name in --help: arguments, own options
    const char *help;     // its --help lines, joined by '\n'
    const char *owns;     // the options only it takes (long names, space separated)
    Arguments arguments;
    int (*handler)(Context &c); // the exit code
    bool endsOnInterrupt;       // Ctrl-C ends it after its current step
};

// In the order --help lists them.
const QVector<Command> &commands();
// nullptr when there is no such command.
const Command *findCommand(const QString &name);
QStringList commandNames();
// The commands that own option longName; none when every command takes it.
QVector<const Command *> optionOwners(const QString &longName);
// Whether command c owns option longName.
bool commandOwns(const Command &c, const QString &longName);
// "the command watch", "the commands scan and watch".
QString ownersText(const QVector<const Command *> &owners);

} // namespace Cli
