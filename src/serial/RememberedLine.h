#pragma once
// The port and rate the window last opened, kept in the settings file
// (Config/ComPort, Config/BaudRate). The window restores them at load and
// vk83ctl takes them as its defaults, so both read them through here.

#include <QtGlobal>

namespace RememberedLine {

constexpr qint32 kDefaultRate = 9600;

// The remembered port number; -1 when there is none or the value is not a
// number the tool could have written.
int port();
// The remembered rate; kDefaultRate when there is none or it is not a rate of
// the baud table.
qint32 rate();
void save(int port, qint32 rate);

} // namespace RememberedLine
