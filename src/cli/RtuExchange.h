#pragma once
// One request and its reply over libmodbus, with both frames visible: the
// library has no hook for the bytes it sends and receives, so vk83ctl sends
// the request itself and checks the reply as libmodbus's own read and write
// calls do. Each returns 0, or -1 with errno set as libmodbus sets it.

#include <QtGlobal>

struct _modbus;

namespace Cli {

// With log set, each frame goes to standard error as hex, one line each:
// "[00][03][00][28][00][01][05][D3]" sent, "<00><03><02>..." received.
int readHolding(_modbus *ctx, int station, quint16 address, int count, quint16 *dest, bool log);
int writeHolding(_modbus *ctx, int station, quint16 address, quint16 value, bool log);

} // namespace Cli
