#include "QtSerialLib.h"

#include "BaudTable.h"

#include "PortSystem.h"

#include <QSerialPort>

QtSerialLib::QtSerialLib(QObject *parent) : QObject(parent) {}

QtSerialLib::~QtSerialLib() = default;

void QtSerialLib::refreshPorts()
{
    m_map.rebuild();
    m_mapBuilt = true;
}

QtSerialLib::Port *QtSerialLib::live(int port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.failed || !it->second.serial->isOpen())
        return nullptr;
    return &it->second;
}

int QtSerialLib::sio_open(int port)
{
    if (live(port))
        return SioOk;
    if (!m_mapBuilt)
        refreshPorts();
    const QString path = m_map.devicePath(port);
    m_openErrors.erase(port);
    if (path.isEmpty())
        return SioBadPort;
    m_ports.erase(port);

    auto serial = std::make_unique<QSerialPort>();
    // The node, not the link: the lock Qt SerialPort takes is then the one
    // every name of the device shares (PortSystem::PortLock).
    serial->setPortName(PortSystem::openName(path));
    serial->setReadBufferSize(kReceiveBufferBytes);
    if (!serial->open(QIODevice::ReadWrite)) {
        // Qt SerialPort names one cause for a held lock, a busy device and a
        // forbidden one; the port layer looks at the device to tell them apart.
        const QSerialPort::SerialPortError error = serial->error();
        const int seen = error == QSerialPort::DeviceNotFoundError ? PortSystem::kNotFound
                         : error == QSerialPort::PermissionError   ? PortSystem::kRefused
                                                                   : PortSystem::kUnknown;
        m_openErrors[port] = PortSystem::explainFailure(path, seen, serial->errorString());
        return SioFailed;
    }

    QSerialPort *raw = serial.get();
    // The failing device keeps signalling errors; close it once, outside the signal.
    connect(raw, &QSerialPort::errorOccurred, this, [this, port, raw](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::ReadError && e != QSerialPort::WriteError && e != QSerialPort::ResourceError)
            return;
        auto it = m_ports.find(port);
        if (it == m_ports.end() || it->second.serial.get() != raw || it->second.failed)
            return;
        it->second.failed = true;
        QMetaObject::invokeMethod(
            this,
            [this, port, raw] {
                auto found = m_ports.find(port);
                if (found != m_ports.end() && found->second.serial.get() == raw)
                    raw->close();
            },
            Qt::QueuedConnection);
        notifyLater(port, raw);
    });
    connect(raw, &QIODevice::readyRead, this, [this, port, raw] { notifyLater(port, raw); });
    m_ports[port].serial = std::move(serial);
    return SioOk;
}

int QtSerialLib::sio_close(int port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioOk;
    // Hand the object to the event loop: a queued error handler may still name it.
    QSerialPort *serial = it->second.serial.release();
    m_ports.erase(it);
    serial->disconnect(this);
    serial->close();
    serial->deleteLater();
    return SioOk;
}

int QtSerialLib::sio_ioctl(int port, int baudCode, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    const qint32 baud = CodeToBaud(baudCode);
    if (baud <= 0)
        return SioBadParm;

    LineMode m;
    if (!LineMode::decode(mode, m))
        return SioBadParm;
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    QSerialPort &s = *p->serial;
    const bool ok = s.setBaudRate(baud) && s.setDataBits(static_cast<QSerialPort::DataBits>(m.dataBits)) &&
                    s.setStopBits(m.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
                    s.setParity(parities[static_cast<int>(m.parity)]);
    return ok ? SioOk : SioFailed;
}

int QtSerialLib::sio_flowctrl(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    QSerialPort::FlowControl f = QSerialPort::NoFlowControl;
    if (mode & SioCode::FlowHardware)
        f = QSerialPort::HardwareControl;
    else if (mode & SioCode::FlowSoftware)
        f = QSerialPort::SoftwareControl;
    return p->serial->setFlowControl(f) ? SioOk : SioFailed;
}

namespace {
// A device without modem-control lines (a pseudo-terminal) has nothing to
// raise; that is not a failure of the open.
int modemLineResult(QSerialPort &s, bool ok)
{
    if (ok)
        return SioOk;
    if (s.error() == QSerialPort::UnsupportedOperationError) {
        s.clearError();
        return SioOk;
    }
    return SioFailed;
}
} // namespace

int QtSerialLib::sio_DTR(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    return modemLineResult(*p->serial, p->serial->setDataTerminalReady(mode != 0));
}

int QtSerialLib::sio_RTS(int port, int mode)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    return modemLineResult(*p->serial, p->serial->setRequestToSend(mode != 0));
}

int QtSerialLib::sio_getbaud(int port)
{
    Port *p = live(port);
    if (!p)
        return SioBadPort;
    return p->serial->baudRate();
}

int QtSerialLib::sio_read(int port, char *buf, int len)
{
    Port *p = live(port);
    if (!p || len <= 0)
        return 0;
    const qint64 n = p->serial->read(buf, len);
    return n > 0 ? static_cast<int>(n) : 0;
}

int QtSerialLib::sio_write(int port, const char *buf, int len)
{
    Port *p = live(port);
    if (!p || len <= 0)
        return 0;
    const qint64 n = p->serial->write(buf, len);
    if (n < 0)
        return SioFailed;
    if (p->serial->bytesToWrite() > 0)
        p->serial->waitForBytesWritten(p->writeTimeoutMs);
    return static_cast<int>(n);
}

int QtSerialLib::sio_GetWriteTimeouts(int port, int &totalMs)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioBadPort;
    totalMs = it->second.writeTimeoutMs;
    return SioOk;
}

int QtSerialLib::sio_SetWriteTimeouts(int port, int totalMs)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SioBadPort;
    it->second.writeTimeoutMs = totalMs;
    return SioOk;
}

SioOpenError QtSerialLib::sio_openError(int port) const
{
    const auto it = m_openErrors.find(port);
    return it == m_openErrors.end() ? SioOpenError() : it->second;
}

bool QtSerialLib::sio_lost(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.failed;
}

bool QtSerialLib::sio_notify(int port, PortEvent onEvent)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return false;
    it->second.onEvent = std::move(onEvent);
    return true;
}

void QtSerialLib::notifyLater(int port, QSerialPort *raw)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.serial.get() != raw || !it->second.onEvent || it->second.eventQueued)
        return;
    it->second.eventQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, port, raw] {
            const auto found = m_ports.find(port);
            if (found == m_ports.end() || found->second.serial.get() != raw)
                return;
            found->second.eventQueued = false;
            if (!found->second.onEvent)
                return;
            // A copy: the listener may close the port, which drops the original.
            const PortEvent onEvent = found->second.onEvent;
            onEvent();
        },
        Qt::QueuedConnection);
}

bool QtSerialLib::sio_present(int port)
{
    return PortSystem::present(m_map.devicePath(port));
}

bool QtSerialLib::sio_wirePaced(int port) const
{
    return PortSystem::wirePaced(m_map.devicePath(port));
}

DeviceIdentity QtSerialLib::sio_identity(int port) const
{
    return PortSystem::identify(m_map.devicePath(port));
}
