#include "SystemError.h"

#include <cstring>

namespace Console {

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace Console
