#include "FakeSerialLib.h"

#include "BaudTable.h"

#include <cstring>

int FakeSerialLib::result(const QString &op, const QString &logLine)
{
    bool log = logOnly.isEmpty();
    for (const QString &p : logOnly)
        log = log || logLine.startsWith(p);
    if (log)
        calls << logLine;
    return failing.contains(op) ? -1 : 0;
}

int FakeSerialLib::sio_open(int port)
{
    const int r = result(QStringLiteral("sio_open"), QStringLiteral("sio_open(%1)").arg(port));
    if (onOpen)
        onOpen(port);
    lastOpenError.remove(port);
    if (r != 0 || !openable.contains(port) || absent.contains(port)) {
        if (openErrors.contains(port))
            lastOpenError.insert(port, openErrors.value(port));
        return -1;
    }
    openNow.insert(port);
    return 0;
}

int FakeSerialLib::sio_close(int port)
{
    result(QStringLiteral("sio_close"), QStringLiteral("sio_close(%1)").arg(port));
    openNow.remove(port);
    lost.remove(port);
    listeners.remove(port);
    return 0;
}

int FakeSerialLib::sio_ioctl(int port, int baudCode, int mode)
{
    int r =
        result(QStringLiteral("sio_ioctl"), QStringLiteral("sio_ioctl(%1,%2,%3)").arg(port).arg(baudCode).arg(mode));
    if (refusedRates.contains(CodeToBaud(baudCode)))
        r = -3;
    if (r == 0)
        baudOf[port] = CodeToBaud(baudCode);
    return r;
}

int FakeSerialLib::sio_flowctrl(int port, int mode)
{
    return result(QStringLiteral("sio_flowctrl"), QStringLiteral("sio_flowctrl(%1,%2)").arg(port).arg(mode));
}

int FakeSerialLib::sio_DTR(int port, int mode)
{
    return result(QStringLiteral("sio_DTR"), QStringLiteral("sio_DTR(%1,%2)").arg(port).arg(mode));
}

int FakeSerialLib::sio_RTS(int port, int mode)
{
    return result(QStringLiteral("sio_RTS"), QStringLiteral("sio_RTS(%1,%2)").arg(port).arg(mode));
}

int FakeSerialLib::sio_getbaud(int port)
{
    result(QStringLiteral("sio_getbaud"), QStringLiteral("sio_getbaud(%1)").arg(port));
    return baudOf.value(port, 9600);
}

int FakeSerialLib::sio_read(int port, char *buf, int len)
{
    if (!openNow.contains(port) || lost.contains(port))
        return 0;
    QByteArray &q = incoming[port];
    const int n = qMin(len, int(q.size()));
    if (n <= 0)
        return 0;
    std::memcpy(buf, q.constData(), size_t(n));
    q.remove(0, n);
    return n;
}

int FakeSerialLib::sio_write(int port, const char *buf, int len)
{
    const QByteArray data(buf, len);
    if (result(QStringLiteral("sio_write"), QStringLiteral("sio_write(%1,%2)").arg(port).arg(len)) != 0)
        return SioFailed;
    timeoutAtWrite << writeTimeout.value(port, -1);
    written[port] << data;
    if (onWrite)
        onWrite(port, data);
    return len;
}

int FakeSerialLib::sio_GetWriteTimeouts(int port, int &totalMs)
{
    result(QStringLiteral("sio_GetWriteTimeouts"), QStringLiteral("sio_GetWriteTimeouts(%1)").arg(port));
    totalMs = writeTimeout.value(port, 0);
    return 0;
}

int FakeSerialLib::sio_SetWriteTimeouts(int port, int totalMs)
{
    result(QStringLiteral("sio_SetWriteTimeouts"),
           QStringLiteral("sio_SetWriteTimeouts(%1,%2)").arg(port).arg(totalMs));
    writeTimeout[port] = totalMs;
    return 0;
}
