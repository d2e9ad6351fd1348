#pragma once
// The serial line of a command: the port named by -p or remembered by the
// window, resolved through the window's port numbering, at the rate given or
// remembered.

#include "Context.h"

namespace Cli {

// The port number the window remembers, as "COMn"; empty when none.
QString rememberedPort();
// The rate the window remembers for its remembered port; 9600 for any other
// port, and when libmodbus cannot set it.
int rememberedRate(int port);
// COMn through the window's port numbering; a path as it is. number: the
// port's number in that numbering, -1 when none names it; without it a path
// is taken as it is, without listing the system's ports.
bool resolvePort(const QString &text, QString &device, QString &error, int *number = nullptr);
// A network address that is malformed, or options its transport cannot
// honour: exit 1 with the reason (options that change nothing harmless are
// warned about). ExitOk for a serial device.
int checkTransportOptions(Context &c, const QString &device);
// Fills c.line from the options and makes c.link; an exit code on failure.
int setUpLine(Context &c);

} // namespace Cli
