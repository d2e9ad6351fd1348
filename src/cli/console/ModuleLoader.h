#pragma once
// vk83ctl's own modules (vk83ctl-net, vk83ctl-mqtt), loaded by what needs
// them only: Qt Network and libmosquitto, with the libraries they bring,
// cost every run's start otherwise.

#include <QString>
#include <QtGlobal>

namespace Cli {

// The program's arguments, for the application object that a module's
// loading makes; they must live as long as the program.
void keepArguments(int argc, char **argv);

// symbol of the module name, which lies beside the program (a build tree,
// Windows) or in the library folder an install puts it in; nullptr with why
// when it does not load.
QFunctionPointer moduleSymbol(const char *name, const char *symbol, QString &why);

} // namespace Cli
