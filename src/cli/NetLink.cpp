#include "NetLink.h"

#include "BaudTable.h"
#include "FrameCodec.h"
#include "ModbusLink.h"
#include "NetSerialLib.h"

#include <QElapsedTimer>
#include <QSet>

#include <cstdio>

namespace Cli {

namespace {
constexpr int kPort = 1; // the library's number for the one address of this link

} // namespace

NetLink::NetLink(const LineParams &params) : m_p(params) {}

NetLink::~NetLink() = default;

LinkResult NetLink::open()
{
    if (m_open)
        return {};
    const QString device = m_p.device;
    m_lib = std::make_unique<NetSerialLib>([device](int) { return device; });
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

int NetLink::replyWaitMs() const
{
    // The network's round trip comes on top of the module's own time.
    return m_p.timeoutMs + (m_lib ? m_lib->sio_roundTripMs(kPort) : 0);
}

QByteArray NetLink::drain()
{
    // All of it goes; a frame's worth is kept for -v to show.
    QByteArray late;
    char buf[512];
    for (int n; (n = m_lib->sio_read(kPort, buf, sizeof buf)) > 0;)
        if (late.size() < kMaxFrame)
            late.append(buf, qMin(n, kMaxFrame - static_cast<int>(late.size())));
    return late;
}

bool NetLink::transact(const Request &request, Judgement &j)
{
    // Whatever is left of an earlier reply must not precede this one.
    const QByteArray late = drain();
    if (m_p.verbose && !late.isEmpty()) {
        std::fprintf(stderr, "vk83ctl: late bytes passed over: ");
        logFrame("<", ">", late);
    }
    const QByteArray frame = request.frame();
    if (m_p.verbose)
        logFrame("[", "]", frame);
    m_lib->sio_write(kPort, frame.constData(), frame.size());

    // Between the bytes of one reply: as ModbusLink, a few character times and
    // at least 20 ms (servers pass a reply on in pieces).
    const int charMs = 11 * 1000 / qMax(1, m_p.baud) + 1;
    const int byteMs = qMin(m_p.timeoutMs, qMax(20, 8 * charMs));
    const int firstMs = replyWaitMs();
    QByteArray got;
    char buf[512];
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int want = qMin(kMaxFrame, replyLength(request, got)) - static_cast<int>(got.size());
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
    if (m_p.verbose && !got.isEmpty())
        logFrame("<", ">", got);
    j = judge(request, got);
    if (j.verdict == Verdict::Silent) {
        // A reply that comes after its wait must not be taken for the next
        // request's: the link waits as long again and drops what came.
        QElapsedTimer grace;
        grace.start();
        for (int left; (left = firstMs - static_cast<int>(grace.elapsed())) > 0 && !m_lib->sio_lost(kPort);) {
            m_lib->waitForData(kPort, left);
            const QByteArray dropped = drain();
            if (m_p.verbose && !dropped.isEmpty()) {
                std::fprintf(stderr, "vk83ctl: late reply passed over: ");
                logFrame("<", ">", dropped);
            }
        }
        if (m_lib->sio_lost(kPort))
            return false;
    }
    return true;
}

LinkResult NetLink::exchange(const Request &request, Judgement &j)
{
    const LinkResult opened = open();
    if (!opened.ok())
        return opened;
    for (int attempt = 0; attempt <= m_p.retries; ++attempt) {
        if (!transact(request, j)) {
            const QString why = m_lib->lostReason(kPort);
            m_open = false;
            m_lib->sio_close(kPort);
            LinkResult lost{ExitPort, QStringLiteral("port %1: %2").arg(m_p.device, why.isEmpty() ? QStringLiteral("the server closed the connection") : why)};
            lost.dropped = true;
            return lost;
        }
        LinkResult done;
        if (tryDone(j, m_p, attempt, done))
            return done;
    }
    return {ExitNoReply, noReplyText(m_p, verdictText(j.verdict))};
}

LinkResult NetLink::read(quint16 address, int count, QVector<quint16> &values)
{
    Judgement j;
    const LinkResult r = exchange(Request::read(m_p.station, address, count), j);
    if (r.ok())
        values = j.values;
    return r;
}

LinkResult NetLink::write(quint16 address, quint16 value)
{
    Judgement j;
    return exchange(Request::write(m_p.station, address, value), j);
}

} // namespace Cli
