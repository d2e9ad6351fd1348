#include "ModbusLink.h"

#include "BaudTable.h"
#include "LineTiming.h"
#include "RtuExchange.h"
#include "NetAddress.h"

#include <QElapsedTimer>
#include <QThread>

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace Cli {

namespace {

// Between the bytes of one reply: a few character times, at least 20 ms (a
// pseudo-terminal or a USB adapter delivers in bursts).
constexpr int kByteGapCharacters = 8;
constexpr qint64 kMinByteGapUs = 20000;

} // namespace

QString lineText(const LineParams &p)
{
    return QStringLiteral("%1 %2%3%4").arg(p.baud).arg(LineTiming::kDataBits).arg(QLatin1Char(p.parity)).arg(p.stopBits);
}

bool setsLine(const LineParams &p)
{
    return !NetAddress::parse(p.device).rateFixed();
}

int characterBits(const LineParams &p)
{
    return LineTiming::characterBits(LineTiming::kDataBits, p.parity != 'N', p.stopBits);
}

bool tryDone(const Judgement &j, const LineParams &p, int attempt, LinkResult &result)
{
    if (j.ok()) {
        result = {};
        return true;
    }
    if (j.verdict == Verdict::Exception) {
        result = {ExitException, QStringLiteral("the module answered exception %1 (%2)")
                                     .arg(j.exceptionCode, 2, 10, QLatin1Char('0'))
                                     .arg(exceptionName(j.exceptionCode))};
        return true;
    }
    if (p.verbose)
        std::fprintf(stderr, "vk83ctl: try %d of %d: %s\n", attempt + 1, p.retries + 1, qPrintable(verdictText(j.verdict)));
    return false;
}

QString noReplyText(const LineParams &p, const QString &why)
{
    return QStringLiteral("no valid reply from station %1 on %2%3 after %4 (%5)")
        .arg(p.station)
        .arg(p.device, setsLine(p) ? QStringLiteral(" at ") + lineText(p) : QString())
        .arg(p.retries == 0 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(p.retries + 1))
        .arg(why);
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

bool ModbusLink::rateUsable(int baud)
{
    const QVector<LineRate> &rates = lineRates();
    return std::any_of(rates.begin(), rates.end(),
                       [&](const LineRate &r) { return r.bps == baud && r.host == HostUse::Open && r.libmodbus; });
}

ModbusLink::ModbusLink(const LineParams &params)
    : m_p(params)
{
}

ModbusLink::~ModbusLink()
{
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
}

void ModbusLink::setStation(int station)
{
    m_p.station = station;
    if (m_ctx)
        modbus_set_slave(m_ctx, station);
}

QString portProblemText(const PortProblem &p)
{
    switch (p.reason) {
    case PortProblem::Missing: return QStringLiteral("no such device");
    case PortProblem::Lost: return QStringLiteral("the port was lost (adapter unplugged?)");
    case PortProblem::Busy:
        if (p.holderPid <= 0)
            return QStringLiteral("busy: another program holds it");
        return QStringLiteral("busy: held by process %1%2")
            .arg(p.holderPid)
            .arg(p.holderName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(p.holderName));
    case PortProblem::NoPermission:
        // Joining root's group would hand out far more than one serial line.
        if (!p.group.isEmpty() && p.group != QLatin1String("root"))
            return QStringLiteral("permission denied: add user %1 to group %2, then log in again").arg(p.user, p.group);
        return QStringLiteral("permission denied: only root may open it; a udev rule can give it a serial group, e.g. "
                              "SUBSYSTEM==\"tty\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/, then plug it in again");
    case PortProblem::Refused: return QStringLiteral("connection refused");
    case PortProblem::TimedOut: return QStringLiteral("no answer within %1 s").arg(NetAddress::kConnectTimeoutMs / 1000);
    case PortProblem::HostNotFound: return QStringLiteral("host name not found");
    case PortProblem::Other:
    case PortProblem::None: break;
    }
    return p.systemText;
}

LinkResult ModbusLink::portFailure(int err) const
{
    // A gateway has no device to look at: the connection itself failed.
    if (NetAddress::looksLikeNetwork(m_p.device)) {
        PortProblem p;
        p.reason = PortProblem::Other;
        p.systemText = err == ECONNRESET || err == EPIPE ? QStringLiteral("the server closed the connection")
                                                         : qt_error_string(err);
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(p))};
    }
    return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(PortSystem::explainFailure(m_p.device, err)))};
}

void ModbusLink::setTimeouts()
{
    const int ms = m_p.timeoutMs + m_roundTripMs;
    modbus_set_response_timeout(m_ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000));
    const qint64 gapUs = LineTiming::wireMicroseconds(kByteGapCharacters, characterBits(m_p), m_p.baud);
    const int byteUs = static_cast<int>(qMin<qint64>(ms * 1000, qMax(kMinByteGapUs, gapUs)));
    modbus_set_byte_timeout(m_ctx, static_cast<uint32_t>(byteUs / 1000000), static_cast<uint32_t>(byteUs % 1000000));
}

// A Modbus TCP gateway: MBAP framing, the unit identifier standing for the
// station. The name is looked up here so that an unknown host is told apart
// from a refused connection (libmodbus reports both as refused).
LinkResult ModbusLink::openTcp(const NetAddress &a)
{
    PortProblem problem;
    const QByteArray node = PortSystem::hostAddress(a.host).toLatin1();
    if (node.isEmpty()) {
        problem.reason = PortProblem::HostNotFound;
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(problem))};
    }
    m_ctx = modbus_new_tcp_pi(node.constData(), QByteArray::number(a.port).constData());
    if (!m_ctx)
        return {ExitUsage, QStringLiteral("cannot set up %1").arg(m_p.device)};
    modbus_set_slave(m_ctx, m_p.station);
    // The connect waits as long as the response timeout allows: give it the
    // connect timeout the window uses, then the reply's own.
    const int connectMs = NetAddress::kConnectTimeoutMs;
    modbus_set_response_timeout(m_ctx, static_cast<uint32_t>(connectMs / 1000),
                                static_cast<uint32_t>((connectMs % 1000) * 1000));
    QElapsedTimer handshake;
    handshake.start();
    const int connected = modbus_connect(m_ctx);
    // The handshake crossed the network: every reply does too.
    m_roundTripMs = static_cast<int>(handshake.elapsed());
    if (connected != 0) {
        const int err = errno;
        modbus_free(m_ctx);
        m_ctx = nullptr;
        switch (err) {
        case ECONNREFUSED: problem.reason = PortProblem::Refused; break;
        case ETIMEDOUT:
        case EINPROGRESS: problem.reason = PortProblem::TimedOut; break;
        default:
            problem.reason = PortProblem::Other;
            problem.systemText = qt_error_string(err);
            break;
        }
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(problem))};
    }
    setTimeouts();
    return {};
}

LinkResult ModbusLink::open()
{
    if (m_ctx)
        return {};
    const NetAddress net = NetAddress::parse(m_p.device);
    if (net.kind == NetAddress::ModbusTcp)
        return openTcp(net);

    // The lock the window takes too; root passes every other test, so this
    // is the one that tells.
    PortProblem busy;
    if (!m_lock.take(m_p.device, busy))
        return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, portProblemText(busy))};

    m_ctx = modbus_new_rtu(PortSystem::openName(m_p.device).toLocal8Bit().constData(), m_p.baud, m_p.parity,
                           LineTiming::kDataBits, m_p.stopBits);
    if (!m_ctx)
        return {ExitUsage, QStringLiteral("cannot set up %1 at %2").arg(m_p.device, lineText(m_p))};
    modbus_set_slave(m_ctx, m_p.station);
    setTimeouts();
    if (modbus_connect(m_ctx) != 0) {
        const int err = PortSystem::lastError();
        modbus_free(m_ctx);
        m_ctx = nullptr;
        m_lock.release();
        return portFailure(err);
    }
    // Keep other programs off the line while we talk on it.
    PortSystem::claimExclusive(modbus_get_socket(m_ctx));
    if (m_p.rs485 && modbus_rtu_set_serial_mode(m_ctx, MODBUS_RTU_RS485) != 0) {
        const int err = errno;
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        m_ctx = nullptr;
        m_lock.release();
        return {ExitPort, QStringLiteral("port %1: RS-485 mode refused by the driver: %2").arg(m_p.device, qt_error_string(err))};
    }
    return {};
}

LinkResult ModbusLink::exchange(const Request &request, Judgement &j)
{
    const LinkResult opened = open();
    if (!opened.ok())
        return opened;
    const bool tcp = NetAddress::parse(m_p.device).kind == NetAddress::ModbusTcp;
    for (int attempt = 0; attempt <= m_p.retries; ++attempt) {
        // Whatever is left of an earlier reply must not precede this one.
        modbus_flush(m_ctx);
        // Each request to a gateway its own number.
        m_tid = static_cast<quint16>(m_tid + 1);
        if (!transact(m_ctx, request, m_tid, m_p.verbose, j)) {
            LinkResult lost = portFailure(errno);
            lost.dropped = true;
            return lost;
        }
        LinkResult done;
        if (tryDone(j, m_p, attempt, done))
            return done;
        // A reply that comes after its wait is passed over, never taken for
        // the next request's: a gateway numbers its replies, a line does not,
        // so there the link waits as long again and drops what came.
        if (j.verdict == Verdict::Silent && !tcp) {
            QThread::msleep(static_cast<unsigned long>(m_p.timeoutMs));
            modbus_flush(m_ctx);
        }
    }
    return {ExitNoReply, noReplyText(m_p, verdictText(j.verdict))};
}

LinkResult ModbusLink::read(quint16 address, int count, QVector<quint16> &values)
{
    Judgement j;
    const LinkResult r = exchange(Request::read(m_p.station, address, count), j);
    if (r.ok())
        values = j.values;
    return r;
}

LinkResult ModbusLink::write(quint16 address, quint16 value)
{
    Judgement j;
    return exchange(Request::write(m_p.station, address, value), j);
}

} // namespace Cli
