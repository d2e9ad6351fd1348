#include "Link.h"

#include "BaudTable.h"
#include "LineTiming.h"
#include "NetAddress.h"
#include "PortProblem.h"

#include <algorithm>

namespace Cli {

namespace {

constexpr int kByteGapCharacters = 8;
constexpr int kMinByteGapUs = 20000;

} // namespace

QString lineText(const LineParams &p)
{
    return QStringLiteral("%1 %2%3%4")
        .arg(p.baud)
        .arg(LineTiming::kDataBits)
        .arg(QLatin1Char(p.parity))
        .arg(p.stopBits);
}

bool setsLine(const LineParams &p)
{
    return !NetAddress::parse(p.device).rateFixed();
}

int characterBits(const LineParams &p)
{
    return LineTiming::characterBits(LineTiming::kDataBits, p.parity != 'N', p.stopBits);
}

int replyByteGapUs(const LineParams &p)
{
    const qint64 gapUs = LineTiming::wireMicroseconds(kByteGapCharacters, characterBits(p), qMax(1, p.baud));
    return static_cast<int>(qMin<qint64>(qint64(p.timeoutMs) * 1000, qMax<qint64>(kMinByteGapUs, gapUs)));
}

int frameSilenceUs(const LineParams &p)
{
    return static_cast<int>(LineTiming::frameSilenceMicroseconds(characterBits(p), qMax(1, p.baud)));
}

bool rateUsable(int baud)
{
    const QVector<LineRate> &rates = lineRates();
    return std::any_of(rates.begin(), rates.end(),
                       [&](const LineRate &r) { return r.bps == baud && r.host == HostUse::Open && r.libmodbus; });
}

QString exceptionName(int code)
{
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("device busy");
    case 7: return QStringLiteral("negative acknowledge");
    case 8: return QStringLiteral("memory parity error");
    case 10: return QStringLiteral("gateway path unavailable");
    case 11: return QStringLiteral("gateway target failed to respond");
    default: return QStringLiteral("exception %1").arg(code);
    }
}

QString portProblemText(const PortProblem &p)
{
    switch (p.reason) {
    case PortProblem::Missing: return QStringLiteral("no such device");
    case PortProblem::Lost: return QStringLiteral("the port was lost (adapter unplugged?)");
    case PortProblem::Busy:
        if (p.holderPid <= 0)
            return QStringLiteral("busy: another program holds it");
        return QStringLiteral("busy: held by process %1%2%3")
            .arg(p.holderPid)
            .arg(p.holderName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(p.holderName))
            .arg(p.holderUser.isEmpty() ? QString() : QStringLiteral(" of user %1").arg(p.holderUser));
    case PortProblem::Blocked:
        return QStringLiteral("the service's device rules do not allow %1: add %2 to its unit%3")
            .arg(p.device, p.allowRule,
                 p.unit.isEmpty() ? QString() : QStringLiteral(" (systemctl edit %1)").arg(p.unit));
    case PortProblem::NoPermission:
        // Joining root's group would hand out far more than one serial line.
        if (!p.group.isEmpty() && p.group != QLatin1String("root"))
            return QStringLiteral("permission denied: add user %1 to group %2, then log in again").arg(p.user, p.group);
        return QStringLiteral(
            "permission denied: only root may open it; a udev rule can give it a serial group, e.g. "
            "SUBSYSTEM==\"tty\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/, then plug it in again");
    case PortProblem::Refused: return QStringLiteral("connection refused");
    case PortProblem::TimedOut:
        return QStringLiteral("no answer within %1 s").arg(NetAddress::kConnectTimeoutMs / 1000);
    case PortProblem::HostNotFound: return QStringLiteral("host name not found");
    case PortProblem::Other:
    case PortProblem::None: break;
    }
    return p.systemText;
}

} // namespace Cli
