#pragma once
// What the MQTT client's thread asks of the system: one source file per
// system (SystemError_unix.cpp, SystemError_windows.cpp).

#include <QString>

namespace Console {

// An error number a library left in errno, in the system's words.
QString systemErrorText(int errorNumber);

// The calling thread leaves Ctrl-C and SIGTERM to the program's own thread,
// whose waits they must end.
void keepStopSignalsAway();

} // namespace Console
