#include "PortAdvice.h"

// Windows refuses a port only while another program holds it, which the
// window reports as busy.
QString permissionAdvice(const PortProblem &, const QString &)
{
    return QString();
}
