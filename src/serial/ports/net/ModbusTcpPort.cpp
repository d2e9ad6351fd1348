#include "ModbusTcpPort.h"

#include "SerialLib.h"

#include <QTcpSocket>

QString ModbusTcpPort::take(QTcpSocket &socket)
{
    char chunk[4096];
    // An answer is at most a header and a PDU longer than its frame: the
    // decoded bytes stay bounded as the socket's do.
    while (socket.bytesAvailable() > 0 && m_data.size() < SerialLib::kReceiveBufferBytes) {
        const qint64 n = socket.read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_data += m_mbap.feed(QByteArray(chunk, static_cast<int>(n)));
    }
    return m_mbap.brokenReason();
}

qint64 ModbusTcpPort::write(QTcpSocket &socket, const char *buf, int len)
{
    // A frame the module would not take is not sent, as a line would carry
    // it to no effect.
    const QByteArray adu = m_mbap.request(QByteArray(buf, len));
    return adu.isEmpty() ? 0 : socket.write(adu);
}
