#include "SimModbusTcp.h"

#include "FrameCodec.h"
#include "SimModule.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <memory>

namespace {
constexpr int kHeader = 7; // transaction, protocol, length (2 each), unit
constexpr int kMaxPdu = 253;
} // namespace

SimModbusTcp::SimModbusTcp(SimModule &module, bool verbose, QObject *parent)
    : QObject(parent), m_module(module), m_verbose(verbose), m_server(new QTcpServer(this))
{
    m_uptime.start();
    connect(m_server, &QTcpServer::newConnection, this, &SimModbusTcp::onConnection);
}

bool SimModbusTcp::listen(quint16 port, QString *error)
{
    if (m_server->listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

QByteArray SimModbusTcp::answer(SimModule &module, const QByteArray &request)
{
    // The gateway's line frame: unit, PDU, CRC.
    QByteArray frame = request.mid(kHeader - 1);
    quint8 lo = 0, hi = 0;
    GetCRC(frame, static_cast<qint16>(frame.size()), lo, hi);
    frame.append(static_cast<char>(lo));
    frame.append(static_cast<char>(hi));
    const QByteArray reply = module.handleFrame(frame);
    if (reply.size() < 4)
        return QByteArray();
    const QByteArray body = reply.left(reply.size() - 2); // unit and PDU
    QByteArray out = request.left(4);                      // same transaction, protocol 0
    out.append(static_cast<char>((body.size() >> 8) & 0xFF));
    out.append(static_cast<char>(body.size() & 0xFF));
    out.append(body);
    return out;
}

QByteArray SimModbusTcp::spoiled(const QByteArray &request, const QByteArray &reply)
{
    Misbehave mode = m_misbehave;
    if (mode != Misbehave::None && m_misbehaveCount > 0 && m_spoiled >= m_misbehaveCount)
        mode = Misbehave::None;
    if (mode == Misbehave::None || reply.isEmpty())
        return reply;
    ++m_spoiled;
    // The line's frame of this answer, spoiled as on the line, in MBAP again.
    const QByteArray line = withCrc(reply.mid(kHeader - 1));
    const QVector<QByteArray> pieces = spoilReply(withCrc(request.mid(kHeader - 1)), line, mode);
    if (pieces.isEmpty())
        return QByteArray();
    if (mode == Misbehave::Garbage) {
        // Another protocol's frame on the gateway's port: framed like MBAP,
        // protocol identifier not Modbus's.
        QByteArray other = reply;
        other[2] = 0x12;
        other[3] = 0x34;
        return other;
    }
    const QByteArray body = pieces.first().left(pieces.first().size() - 2);
    QByteArray out = request.left(4);
    out.append(static_cast<char>((body.size() >> 8) & 0xFF));
    out.append(static_cast<char>(body.size() & 0xFF));
    out.append(body);
    return out;
}

void SimModbusTcp::onConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            QByteArray &pending = *buffer;
            pending.append(s->readAll());
            while (pending.size() >= kHeader) {
                const int length = (static_cast<quint8>(pending.at(4)) << 8) | static_cast<quint8>(pending.at(5));
                if (pending.at(2) != 0 || pending.at(3) != 0 || length < 2 || length > kMaxPdu + 1) {
                    // Not Modbus TCP: a gateway drops the connection.
                    s->abort();
                    return;
                }
                if (pending.size() < kHeader - 1 + length)
                    return;
                const QByteArray request = pending.left(kHeader - 1 + length);
                pending.remove(0, request.size());
                m_module.setClock(m_uptime.elapsed());
                const QByteArray reply = spoiled(request, answer(m_module, request));
                if (m_verbose)
                    std::fprintf(stderr, "[%8lld ms] TCP RX %s -> %s\n", static_cast<long long>(m_uptime.elapsed()),
                                 qPrintable(GetHEXString(request)),
                                 reply.isEmpty() ? "no answer" : qPrintable(GetHEXString(reply)));
                if (!reply.isEmpty())
                    s->write(reply);
            }
        });
    }
}
