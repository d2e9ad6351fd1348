#include "cComm.h"

#include "BaudTable.h"
#include "PortMap.h"
#include "cTimer.h"

#include <cmath>
#include <cstring>

cComm::cComm(SerialLib &lib, TickSource clock, QObject *parent)
    : QObject(parent), m_lib(lib), m_clock(std::move(clock)), m_readChunk(kReadChunkSize, '\0'),
      m_recvBuffer(kRecvBufferSize, '\0')
{
    InitTables();
}

cComm::~cComm()
{
    if (m_timer) {
        m_timer->setEnabled(false);
        disconnect(m_timer, nullptr, this, nullptr);
    }
    CloseComm();
}

void cComm::InitObject(cTimer &oFrmTimer)
{
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_timer = &oFrmTimer;
    m_timer->setEnabled(false);
    m_timer->setInterval(kPollMs);
    connect(m_timer, &cTimer::Timer, this, &cComm::Poll);
}

qint32 cComm::GetComPortList(QVector<qint32> &outComPortList)
{
    outComPortList = QVector<qint32>(PortMap::lastPort(), 0);
    m_lib.refreshPorts();
    qint32 count = 0;
    for (int n = 1; n <= PortMap::lastPort(); ++n) {
        // A network port is listed without connecting: a server that is slow
        // or away must not hold up the list. Its open reports the failure.
        if (m_lib.sio_network(n)) {
            outComPortList[count++] = n;
            continue;
        }
        if (m_lib.sio_open(n) == 0)
            outComPortList[count++] = n;
        m_lib.sio_close(n);
    }
    return count;
}

qint32 cComm::OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity)
{
    // An open that waits for a server runs the message loop: a timer may
    // ask again meanwhile, and must not touch the line being opened.
    if (m_line.PortOpen || m_opening)
        return AlreadyOpen;
    m_line.PortNo = ComPort;
    m_line.BaudCode = static_cast<qint16>(BaudToCode(Baudrate));

    if (StopBit == 0)
        m_line.StopBitsCode = SioCode::StopBits1;
    else if (StopBit == 1)
        m_line.StopBitsCode = SioCode::StopBits2;
    if (Parity == 0)
        m_line.ParityCode = SioCode::ParityNone;
    else if (Parity == 1)
        m_line.ParityCode = SioCode::ParityOdd;
    else if (Parity == 2)
        m_line.ParityCode = SioCode::ParityEven;

    if (m_line.BaudCode == -1)
        return BadBaudrate;
    return OpenLine();
}

qint32 cComm::Reopen(const LineSettings &line)
{
    if (m_line.PortOpen || m_opening)
        return AlreadyOpen;
    m_line.PortNo = line.PortNo;
    m_line.BaudCode = line.BaudCode;
    m_line.ParityCode = line.ParityCode;
    m_line.StopBitsCode = line.StopBitsCode;
    if (m_line.BaudCode < 0)
        return BadBaudrate;
    return OpenLine();
}

qint32 cComm::OpenLine()
{
    if (m_timer)
        m_timer->setEnabled(false);

    m_settingsRefused = false;
    m_opening = true;
    m_closeWhileOpening = false;
    const bool opened = m_lib.sio_open(m_line.PortNo) == 0;
    const bool configured = opened && ConfigurePort();
    m_opening = false;
    if (!configured || m_closeWhileOpening) {
        // A server that would not set the line says nothing about its port.
        m_settingsRefused = opened && !configured && m_lib.sio_network(m_line.PortNo);
        m_lib.sio_close(m_line.PortNo);
        return OpenFailed;
    }
    m_line.PortOpen = true;
    m_received = false;
    m_identity = m_lib.sio_identity(m_line.PortNo);
    m_notified = m_lib.sio_notify(m_line.PortNo, [this] { PortEvent(); });
    // A port that tells of its bytes is polled from its first byte on, and a
    // frame still pending from before the open ends as it would have.
    if (m_timer && (!m_notified || !m_frameIdle))
        m_timer->setEnabled(true);
    return OpenOk;
}

bool cComm::ConfigurePort()
{
    const int port = m_line.PortNo;
    if (m_lib.sio_ioctl(port, m_line.BaudCode, m_line.ParityCode | m_line.DataBitsCode | m_line.StopBitsCode) != 0)
        return false;
    int flow =
        (m_line.HwFlowCtrl == 1 ? SioCode::FlowHardware : 0) | (m_line.SwFlowCtrl == 1 ? SioCode::FlowSoftware : 0);
    if (m_lib.sio_flowctrl(port, flow) != 0)
        return false;
    if (m_lib.sio_DTR(port, m_line.DtrOn) != 0)
        return false;
    if (m_line.HwFlowCtrl == 0 && m_lib.sio_RTS(port, m_line.RtsOn) != 0)
        return false;

    // Three character times per byte of write time, but never under the
    // library's own write timeout.
    const int baud = m_lib.sio_getbaud(port);
    int d = baud > 0 ? static_cast<int>(std::nearbyint(1000.0 / baud)) : 1;
    if (d < 1)
        d = 1;
    d *= 3;
    if (d < SerialLib::kWriteTimeoutMs)
        d = SerialLib::kWriteTimeoutMs;
    m_lib.sio_SetWriteTimeouts(port, d);
    return true;
}

void cComm::CloseComm()
{
    if (m_opening) {
        // The open in progress closes its port itself when it is done.
        m_closeWhileOpening = true;
        return;
    }
    m_lib.sio_close(m_line.PortNo);
    m_line.PortOpen = false;
    m_notified = false;
    StopPollIfIdle();
}

void cComm::StopPollIfIdle()
{
    if (m_timer && m_frameIdle && (!m_line.PortOpen || m_notified))
        m_timer->setEnabled(false);
}

bool cComm::CheckLost()
{
    // A device that failed under the open port is closed at once, so that
    // listeners hear of it within one poll period or on the port's news.
    if (!m_line.PortOpen || !m_lib.sio_lost(m_line.PortNo))
        return false;
    CloseComm();
    emit OnLost();
    return true;
}

void cComm::PortEvent()
{
    if (!m_line.PortOpen || m_opening || CheckLost())
        return;
    // While a frame is in progress the poll reads; news of more bytes
    // changes nothing. The first byte is read now and starts the poll, whose
    // 50 ms interval runs from here.
    if (!m_timer || m_timer->running())
        return;
    m_timer->setEnabled(true);
    Poll();
}

bool cComm::SendData(QByteArray &arrData, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (m_opening || !m_line.PortOpen)
        return fail(QStringLiteral("port not open"));
    if (arrData.isEmpty())
        return fail(QStringLiteral("nothing to send"));
    const int port = m_line.PortNo;
    int saved = 0;
    m_lib.sio_GetWriteTimeouts(port, saved);
    const int baud = m_lib.sio_getbaud(port);
    double t = baud > 0 ? 1000.0 / baud : 1.0;
    if (t < 1.0)
        t = 1.0;
    m_lib.sio_SetWriteTimeouts(port, static_cast<int>(std::nearbyint(512.0 * t)));
    const int written = m_lib.sio_write(port, arrData.constData(), arrData.size());
    m_lib.sio_SetWriteTimeouts(port, saved);
    if (written < 0)
        return fail(QStringLiteral("write failed (result %1)").arg(written));
    if (written < arrData.size())
        return fail(QStringLiteral("%1 of %2 bytes written").arg(written).arg(arrData.size()));
    emit OnSend(arrData);
    return true;
}

QByteArray cComm::GetData()
{
    QByteArray out = m_dataLen > 0 ? m_recvBuffer.left(m_dataLen) : m_recvBuffer.left(1);
    DiscardData();
    return out;
}

void cComm::DiscardData()
{
    m_dataLen = 0;
    m_arrivals.clear();
}

qint32 cComm::BytesReadBefore(quint32 tick) const
{
    qint32 n = 0;
    for (const Arrival &a : m_arrivals)
        if (static_cast<qint32>(a.tick - tick) < 0)
            n = a.end;
    return n;
}

bool cComm::LastReceived(quint32 &tick) const
{
    tick = m_lastRecvTick;
    return m_received;
}

int cComm::ReadChunk()
{
    const int n = m_lib.sio_read(m_line.PortNo, m_readChunk.data(), kReadChunkSize);
    if (n <= 0)
        return 0;
    // A full buffer drops the excess instead of writing past its end.
    const int take = qMin(qMin(n, kReadChunkSize), kRecvBufferSize - m_dataLen);
    if (take > 0) {
        std::memcpy(m_recvBuffer.data() + m_dataLen, m_readChunk.constData(), static_cast<size_t>(take));
        m_dataLen += take;
    }
    m_frameIdle = false;
    m_received = true;
    m_lastRecvTick = m_clock();
    m_arrivals.append({m_lastRecvTick, m_dataLen});
    return n;
}

bool cComm::ReadNow()
{
    if (!m_line.PortOpen || m_opening || CheckLost())
        return false;
    bool came = false;
    // Bounded: a line that floods cannot hold the caller here.
    for (int i = 0; i < kRecvBufferSize / kReadChunkSize && ReadChunk() > 0; ++i)
        came = true;
    // The frame they belong to ends on the poll, as any other.
    if (came && m_timer && !m_timer->running())
        m_timer->setEnabled(true);
    return came;
}

void cComm::Poll()
{
    if (CheckLost())
        return;
    ReadChunk();
    if (!m_frameIdle && static_cast<quint32>(m_clock() - m_lastRecvTick) > static_cast<quint32>(m_frameGapMs)) {
        m_frameIdle = true;
        // Before the listeners run: one of them may open a port.
        StopPollIfIdle();
        emit OnComm();
    } else if (m_frameIdle) {
        // News that brought no bytes (a server's own traffic): back to rest.
        StopPollIfIdle();
    }
}
