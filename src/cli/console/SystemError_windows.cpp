#include "SystemError.h"

#include <cstring>

namespace Console {

QString systemErrorText(int errorNumber)
{
    // A socket's failure is a Winsock code, which only the system (not the
    // C library) can name.
    if (errorNumber >= 10000)
        return qt_error_string(errorNumber);
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

void keepStopSignalsAway()
{
    // Windows delivers Ctrl-C on a thread of its own: nothing to keep away.
}

} // namespace Console
