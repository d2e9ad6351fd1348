#pragma once
// One request and its reply over libmodbus, with both frames visible: the
// library has no hook for the bytes it sends and receives, so vk83ctl sends
// the request itself and hands the reply to the judge.

#include "ReplyJudge.h"

struct _modbus;

namespace Cli {

// Sends request and judges what comes back; from a Modbus TCP gateway the
// reply's transaction identifier must be tid. False, with errno set as
// libmodbus sets it, when the port itself failed.
// With log set, each frame goes to standard error as hex, one line each:
// "[00][03][00][28][00][01][05][D3]" sent, "<00><03><02>..." received.
bool transact(_modbus *ctx, const Request &request, quint16 tid, bool log, Judgement &out);

} // namespace Cli
