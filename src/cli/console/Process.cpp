#include "Process.h"

#include <csignal>

namespace Cli {

namespace {
volatile std::sig_atomic_t g_stop = 0;
} // namespace

void printError(QTextStream &err, const QString &message)
{
    err << "vk83ctl: " << message << Qt::endl;
}

void setStopRequested()
{
    g_stop = 1;
}

bool stopRequested()
{
    return g_stop != 0;
}

} // namespace Cli
