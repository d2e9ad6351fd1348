/*
 * Opens the port through the network serial library and gives its read, wait and write to an
 * RtuStream as closures, so framing, timing and judging happen there. open() must succeed before
 * drain, send, receive or passOverLate, which use the stream without checking it. failure() closes
 * the port and clears m_open, so the next open() builds a new library object and stream.
 */
#include "NetTransport.h"

#include "BaudTable.h"
#include "NetSerialLib.h"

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
    // A repeated call keeps the connection and the times the stream has measured on it.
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
        LinkResult r{ExitPort,
                     QStringLiteral("port %1: %2")
                         .arg(device,
                              why.isEmpty() ? QStringLiteral("the server did not take %1").arg(lineText(m_p)) : why)};
        // Marks a connection that was made but whose settings failed; a failed connect returns
        // above without this mark.
        r.settingRefused = true;
        return r;
    }
    // Said once a run, however many links (scan's rates) meet the server.
    static QSet<QString> told;
    if (m_lib->sio_settingsUnconfirmed(kPort) && !told.contains(device)) {
        told.insert(device);
        std::fprintf(stderr, "vk83ctl: %s: server does not set line parameters\n", qPrintable(device));
    }
    RtuStream::Bytes bytes;
    bytes.read = [this](char *buf, int len) {
        const int n = m_lib->sio_read(kPort, buf, len);
        // Zero or an error from the library counts as "nothing yet" while the connection stands;
        // only a lost connection becomes -1, which ends the stream's loop.
        return n > 0 ? n : m_lib->sio_lost(kPort) ? -1 : 0;
    };
    bytes.wait = [this](int ms) {
        // Running out of time is no failure here: the stream checks its own deadlines, so only a
        // lost connection gives false.
        m_lib->waitForData(kPort, ms);
        return !m_lib->sio_lost(kPort);
    };
    bytes.write = [this](const QByteArray &frame) {
        const int n = m_lib->sio_write(kPort, frame.constData(), static_cast<int>(frame.size()));
        if (n == frame.size())
            return true;
        // A request that did not go out whole was not sent: no reply to wait for.
        m_writeFailure =
            n < 0 ? QStringLiteral("the request could not be sent")
                  : QStringLiteral("the request went out incomplete (%1 of %2 bytes)").arg(n).arg(frame.size());
        return false;
    };
    m_stream = std::make_unique<RtuStream>(m_p, true, std::move(bytes));
    // Lengthens the reply wait: a 200 ms timeout with a 40 ms handshake waits 240 ms, until a
    // slower answer raises it.
    m_stream->times().setHandshakeMs(m_lib->sio_roundTripMs(kPort));
    m_open = true;
    return {};
}

void NetTransport::setStation(int station)
{
    m_p.station = station;
    // The stream holds its own copy of the parameters, so both must change.
    if (m_stream)
        m_stream->times().setStation(station);
}

QByteArray NetTransport::drain()
{
    QByteArray passed;
    if (!m_stream->settle(passed))
        m_failedAtDrain = true;
    return passed;
}

bool NetTransport::send(const Rtu::Request &request)
{
    if (m_failedAtDrain) {
        m_failedAtDrain = false;
        return false;
    }
    return m_stream->send(request);
}

bool NetTransport::receive(const Rtu::Request &request, Reply &reply)
{
    return m_stream->receive(request, reply);
}

bool NetTransport::passOverLate(LateReply &late)
{
    return m_stream->passOverLate(late);
}

LinkResult NetTransport::failure()
{
    // A write's own reason goes before the library's, and is cleared so that a later failure does
    // not repeat it.
    const QString why = m_writeFailure.isEmpty() ? m_lib->lostReason(kPort) : m_writeFailure;
    m_writeFailure.clear();
    m_open = false;
    m_lib->sio_close(kPort);
    return {ExitPort, QStringLiteral("port %1: %2")
                          .arg(m_p.device, why.isEmpty() ? QStringLiteral("the server closed the connection") : why)};
}

} // namespace Cli
