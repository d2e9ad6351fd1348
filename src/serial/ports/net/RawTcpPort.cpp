#include "RawTcpPort.h"

#include <QTcpSocket>

// The socket's own buffer, bounded by its read buffer size, is the line's.
bool RawTcpPort::hasData(const QTcpSocket &socket) const
{
    return socket.bytesAvailable() > 0;
}

int RawTcpPort::read(QTcpSocket &socket, char *buf, int len)
{
    const qint64 n = socket.read(buf, len);
    return n > 0 ? static_cast<int>(n) : 0;
}

qint64 RawTcpPort::write(QTcpSocket &socket, const char *buf, int len)
{
    return socket.write(buf, len);
}
