#pragma once
// vk83ctl's view of the Modbus requests and their judge (RtuJudge.h), and how
// -v shows a frame.

#include "RtuJudge.h"

namespace Cli {

using Rtu::judge;
using Rtu::Judgement;
using Rtu::replyLength;
using Rtu::Request;
using Rtu::Verdict;
using Rtu::verdictText;

// A frame on standard error as -v shows it, in libmodbus's own notation:
// "[00][03]..." for what is sent (open "[", close "]"), "<00><03>..." for
// what comes back.
void logFrame(const char *open, const char *close, const QByteArray &bytes);

} // namespace Cli
