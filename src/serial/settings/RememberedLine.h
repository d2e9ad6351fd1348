#pragma once
// The port and rate the window last opened, kept in the settings file
// (Config/ComPort, Config/BaudRate). The window restores them at load and
// vk83ctl takes them as its defaults, so both read them through here. The
// rate is the remembered port's: any other port opens at kDefaultRate.

#include <QtGlobal>

namespace RememberedLine {

constexpr qint32 kDefaultRate = 9600;

// The remembered port number; -1 when there is none or the value is not a
// number the tool could have written.
int port();
// The rate to open port at: the remembered rate when port is the remembered
// port, else (and when the remembered rate is none of the baud table's)
// kDefaultRate.
qint32 rateFor(int port);
void save(int port, qint32 rate);

} // namespace RememberedLine
