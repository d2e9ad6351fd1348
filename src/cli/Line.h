#pragma once
// The serial line of a command: the port named by -p or remembered by the
// window, resolved through the window's port numbering, at the rate given or
// remembered.

#include "Context.h"

namespace Cli {

// The port number the window remembers, as "COMn"; empty when none.
QString rememberedPort();
// The rate the window remembers; 9600 when there is none or libmodbus cannot
// set it.
int rememberedRate();
// COMn through the window's port numbering; a path as it is.
bool resolvePort(const QString &text, QString &device, QString &error);
// Fills c.line from the options and makes c.link; an exit code on failure.
int setUpLine(Context &c);

} // namespace Cli
