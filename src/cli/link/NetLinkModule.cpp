// The module vk83ctl loads for a serial device server's port (MakeLink.cpp):
// the network transport and Qt Network, which a serial read does without.
#include "NetTransport.h"

extern "C" Q_DECL_EXPORT Cli::Transport *vk83ctlNetTransport(const Cli::LineParams &params)
{
    return new Cli::NetTransport(params);
}
