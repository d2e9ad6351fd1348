#include "ModbusTcpFraming.h"

#include "FrameCodec.h"

QByteArray ModbusTcpFraming::request(const QByteArray &rtuFrame)
{
    // Station, function, CRC: four bytes at least, as any request holds.
    constexpr int kLeast = 4;
    const int size = static_cast<int>(rtuFrame.size());
    if (size < kLeast || size - 3 > kMaxPdu || !CheckCRC(rtuFrame, static_cast<qint16>(size)))
        return {};
    const QByteArray pdu = rtuFrame.mid(1, size - 3);
    m_tid = static_cast<quint16>(m_tid + 1);
    m_outstanding = true;
    m_station = static_cast<quint8>(rtuFrame[0]);
    QByteArray adu;
    AppendWord(adu, m_tid);
    AppendWord(adu, 0); // Modbus
    AppendWord(adu, static_cast<quint16>(pdu.size() + 1));
    adu += static_cast<char>(m_unit);
    adu += pdu;
    return adu;
}

QByteArray ModbusTcpFraming::feed(const QByteArray &bytes)
{
    if (broken())
        return {};
    m_pending += bytes;
    QByteArray out;
    while (m_pending.size() >= kHeaderBytes) {
        const int length = ReadWord(m_pending, 4);
        // The unit and a function code at least, and no more than a PDU.
        if (ReadWord(m_pending, 2) != 0 || length < 2 || length > kMaxPdu + 1) {
            m_broken = QStringLiteral("not a Modbus TCP reply");
            m_pending.clear();
            break;
        }
        const int whole = kHeaderBytes - 1 + length;
        if (m_pending.size() < whole)
            break;
        const QByteArray adu = m_pending.left(whole);
        m_pending.remove(0, whole);
        if (!m_outstanding || ReadWord(adu, 0) != m_tid || static_cast<quint8>(adu[6]) != m_unit) {
            ++m_passedOver;
            continue;
        }
        m_outstanding = false;
        QByteArray frame;
        frame += static_cast<char>(m_station);
        frame += adu.mid(kHeaderBytes);
        quint8 lo = 0, hi = 0;
        GetCRC(frame, static_cast<qint16>(frame.size()), lo, hi);
        frame += static_cast<char>(lo);
        frame += static_cast<char>(hi);
        out += frame;
    }
    return out;
}
