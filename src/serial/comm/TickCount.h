#pragma once
#include <QtGlobal>
#include <functional>

// Monotonic milliseconds as a 32-bit count; differences are taken unsigned so
// that a wrap of the counter still gives the right elapsed time.
quint32 GetTickCount();

using TickSource = std::function<quint32()>;
