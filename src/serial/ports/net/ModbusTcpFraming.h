#pragma once
// A Modbus TCP gateway as a serial line: the RTU frames the window sends go
// to the gateway as MBAP frames addressed to the entry's unit, and each
// answer comes back as the RTU frame a line would have carried (the
// station the request named, the PDU, a CRC). The transaction id ties an
// answer to its request: one under another id (a late answer to an earlier
// request, a stranger's), a second answer to the same request or one from
// another unit is passed over, never handed on. Pure bytes, no I/O.

#include <QByteArray>
#include <QString>

class ModbusTcpFraming {
public:
    // Transaction id, protocol id, length, unit id.
    static constexpr int kHeaderBytes = 7;
    // The longest PDU a Modbus frame carries.
    static constexpr int kMaxPdu = 253;

    explicit ModbusTcpFraming(int unit = 0) : m_unit(static_cast<quint8>(unit)) {}

    // The MBAP frame for an RTU frame (station, PDU, CRC), under a new
    // transaction id; it is now the request an answer must match. Empty for
    // what a line's module would not take either (too short, a bad CRC).
    QByteArray request(const QByteArray &rtuFrame);

    // Bytes from the gateway, split anywhere; returns the RTU frame of each
    // whole answer to the request outstanding.
    QByteArray feed(const QByteArray &bytes);

    // The stream is not Modbus TCP (another protocol id, a length no frame
    // has): nothing more is taken from it.
    bool broken() const { return !m_broken.isEmpty(); }
    QString brokenReason() const { return m_broken; }
    // Answers passed over since the start.
    int passedOver() const { return m_passedOver; }
    quint16 transaction() const { return m_tid; }

private:
    quint8 m_unit;
    quint16 m_tid = 0;
    bool m_outstanding = false;
    quint8 m_station = 0; // of the request outstanding, as the window addressed it
    QByteArray m_pending;
    QString m_broken;
    int m_passedOver = 0;
};
