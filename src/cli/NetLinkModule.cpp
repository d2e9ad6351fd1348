// The module vk83ctl loads for a serial device server's port (Links.cpp):
// the network links and Qt Network, which a serial read does without.
#include "NetLink.h"

extern "C" Q_DECL_EXPORT Cli::Link *vk83ctlNetLink(const Cli::LineParams &params)
{
    return new Cli::NetLink(params);
}
