#include "NetTransport.h"

#include "BaudTable.h"
#include "NetSerialLib.h"

#include <QElapsedTimer>
#include <QSet>

#include <cstdio>

namespace Cli {

namespace {
constexpr int kPort = 1; // the library's number for the one address of this link

} // namespace

NetTransport::NetTransport(const LineParams &params) : m_p(params) {}

NetTransport::~NetTransport() = default;

LinkResult NetTransport::open()
{
    if (m_open)
        return {};
    const QString device = m_p.device;
    m_lib = std::make_unique<NetSerialLib>([device](int) { return device; });
    m_lib->setStopCheck(m_p.stopped);
    if (m_lib->sio_open(kPort) != 0) {
        SioOpenError e = m_lib->sio_openError(kPort);
        if (e.reason == SioOpenError::Other && e.systemText.isEmpty())
            e.systemText = QStringLiteral("cannot connect");
        return {ExitPort, QStringLiteral("port %1: %2").arg(device, portProblemText(e))};
    }
    const int mode = LineMode::encode(m_p.parity, m_p.stopBits);
    if (m_lib->sio_ioctl(kPort, BaudToCode(m_p.baud), mode) != 0 || m_lib->sio_flowctrl(kPort, 0) != 0 ||
        m_lib->sio_DTR(kPort, 1) != 0 || m_lib->sio_RTS(kPort, 1) != 0) {
        const QString why = m_lib->sio_openError(kPort).systemText;
        m_lib->sio_close(kPort);
        LinkResult r{ExitPort, QStringLiteral("port %1: %2").arg(device, why.isEmpty() ? QStringLiteral("the server did not take %1").arg(lineText(m_p)) : why)};
        r.settingRefused = true;
        return r;
    }
    // Said once a run, however many links (scan's rates) meet the server.
    static QSet<QString> told;
    if (m_lib->sio_settingsUnconfirmed(kPort) && !told.contains(device)) {
        told.insert(device);
        std::fprintf(stderr, "vk83ctl: %s: server does not set line parameters\n", qPrintable(device));
    }
    m_open = true;
    return {};
}

int NetTransport::replyWaitMs() const
{
    // The network's round trip comes on top of the module's own time.
    return m_p.timeoutMs + (m_lib ? m_lib->sio_roundTripMs(kPort) : 0);
}

QByteArray NetTransport::drain()
{
    // All of it goes; a frame's worth is kept for -v to show.
    QByteArray late;
    char buf[512];
    for (int n; (n = m_lib->sio_read(kPort, buf, sizeof buf)) > 0;)
        if (late.size() < kMaxFrame)
            late.append(buf, qMin(n, kMaxFrame - static_cast<int>(late.size())));
    return late;
}

bool NetTransport::send(const Rtu::Request &request)
{
    const QByteArray frame = request.frame();
    const int n = m_lib->sio_write(kPort, frame.constData(), static_cast<int>(frame.size()));
    if (n == frame.size())
        return true;
    // A request that did not go out whole was not sent: no reply to wait for.
    m_writeFailure = n < 0 ? QStringLiteral("the request could not be sent")
                           : QStringLiteral("the request went out incomplete (%1 of %2 bytes)").arg(n).arg(frame.size());
    return false;
}

bool NetTransport::receive(const Rtu::Request &request, Reply &reply)
{
    const int byteMs = qMax(1, replyByteGapUs(m_p) / 1000);
    const int firstMs = replyWaitMs();
    QByteArray got;
    char buf[512];
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int want = qMin(kMaxFrame, Rtu::replyLength(request, got)) - static_cast<int>(got.size());
        if (want <= 0)
            break;
        const int n = m_lib->sio_read(kPort, buf, qMin<int>(want, sizeof buf));
        if (n > 0) {
            got.append(buf, n);
            t.restart();
            continue;
        }
        if (m_lib->sio_lost(kPort))
            return false;
        const int left = (got.isEmpty() ? firstMs : byteMs) - static_cast<int>(t.elapsed());
        if (left <= 0)
            break;
        m_lib->waitForData(kPort, left);
    }
    reply.shown = got;
    reply.judgement = Rtu::judge(request, got);
    return true;
}

bool NetTransport::passOverLate(LateReply &late)
{
    late = LateReply();
    const int waitMs = replyWaitMs();
    QElapsedTimer grace;
    grace.start();
    for (int left; (left = waitMs - static_cast<int>(grace.elapsed())) > 0 && !m_lib->sio_lost(kPort);) {
        m_lib->waitForData(kPort, left);
        const QByteArray dropped = drain();
        if (!dropped.isEmpty()) {
            late.came = true;
            late.shown += dropped;
        }
    }
    return !m_lib->sio_lost(kPort);
}

LinkResult NetTransport::failure()
{
    const QString why = m_writeFailure.isEmpty() ? m_lib->lostReason(kPort) : m_writeFailure;
    m_writeFailure.clear();
    m_open = false;
    m_lib->sio_close(kPort);
    return {ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, why.isEmpty() ? QStringLiteral("the server closed the connection") : why)};
}

} // namespace Cli
