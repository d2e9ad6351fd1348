/*
 * Supplies steady-clock milliseconds cut to 32 bits, wrapping about every 49.7 days.
 */
#include "TickCount.h"

#include <chrono>

quint32 GetTickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
